/*
 * Builds the endpoint's OpenSSL server context. It pins the context to TLS 1.2 with a fixed cipher
 * list, then loads the certificate chain and the matching key. A root certificate file is
 * optional, and an optional client CA file makes client certificates mandatory. Every failure
 * throws ETlsContextError, which carries the configuration key at fault.
 */
#include "management/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "support/TlsCiphers.h"

#include <utility>

namespace zor {

namespace {

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so later calls do not
// report stale errors.
[[noreturn]] void Fail(const std::string& AWhat, const char* AKey = "") {
  char reason[256] = "unknown reason";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw ETlsContextError(AWhat + ": " + reason, AKey);
}

}  // namespace

TTlsServerContext::TTlsServerContext(const std::string& ACertFile, const std::string& AKeyFile,
                                     const std::string& ARootCertFile, const std::string& AClientCAFile)
    : FContext(SSL_CTX_new(TLS_server_method())) {
  SSL_CTX* context = FContext.get();
  if (context == nullptr) Fail("Cannot create a TLS context");
  // Setting both the minimum and the maximum to 1.2 allows no other version.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1)
    Fail("Cannot restrict the TLS context to TLS 1.2");
  if (SSL_CTX_set_cipher_list(context, Tls12Ciphers) != 1) Fail("Cannot restrict the TLS 1.2 cipher suites");
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Lets SSL_write report partial writes and be retried with a buffer at a different address.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context, ACertFile.c_str()) != 1)
    Fail("Cannot use certificate file \"" + ACertFile + "\"", "certFile");
  if (SSL_CTX_use_PrivateKey_file(context, AKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    Fail("Cannot use key file \"" + AKeyFile + "\"", "keyFile");
  // Fails when the key does not belong to the certificate, before any connection is made.
  if (SSL_CTX_check_private_key(context) != 1)
    Fail("Key file \"" + AKeyFile + "\" does not match certificate \"" + ACertFile + "\"", "keyFile");
  if (!ARootCertFile.empty() && SSL_CTX_load_verify_locations(context, ARootCertFile.c_str(), nullptr) != 1)
    Fail("Cannot use root certificate file \"" + ARootCertFile + "\"", "rootCertFile");
  if (!AClientCAFile.empty()) {
    // Client certificates are verified against this file alone: the root
    // certificate file above serves the endpoint's own chain, and a CA it
    // trusts must not be able to issue clients.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(AClientCAFile.c_str());
    X509_STORE* clients = X509_STORE_new();
    const bool loaded = names != nullptr && clients != nullptr &&
                        X509_STORE_load_file(clients, AClientCAFile.c_str()) == 1 &&
                        SSL_CTX_set1_verify_cert_store(context, clients) == 1;
    X509_STORE_free(clients);  // the context holds its own reference
    if (!loaded) {
      // On failure the name list is freed here; on success SSL_CTX_set_client_CA_list takes
      // ownership of it.
      sk_X509_NAME_pop_free(names, X509_NAME_free);
      Fail("Cannot use client CA file \"" + AClientCAFile + "\"", "clientCaFile");
    }
    SSL_CTX_set_client_CA_list(context, names);
    // A handshake without a client certificate fails; a null callback leaves OpenSSL's own
    // verification result in force.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
}

}  // namespace zor
