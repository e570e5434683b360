#pragma once

namespace zor {

// The TLS 1.2 cipher suites the service offers and accepts, as an OpenSSL
// cipher list: ephemeral elliptic-curve key exchange (forward secrecy) with
// AES-GCM or ChaCha20-Poly1305 only; no RSA key exchange, no CBC, no SHA-1.
// Every current TLS 1.2 peer offers at least one of them.
inline constexpr const char* Tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace zor
