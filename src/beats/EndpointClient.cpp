/*
 * Sends HTTP requests to one fixed endpoint through a single libcurl easy handle that a
 * TEndpointClient keeps for its whole life, so the connection is reused from one request to the
 * next. The constructors only choose the authorisation header and the optional port, and all of
 * them go through Init, which sets every per-client option once and builds the header list. Each
 * public request method calls Perform, which first clears the shared response and error, then sets
 * the options that depend on the method and runs the transfer. The results stay in FResponse and
 * FLastError until the next request.
 */
#include "beats/EndpointClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <mutex>
#include <vector>

#include "support/TlsCiphers.h"
#include "support/JSONConfig.h"

namespace zor {

namespace {

std::string Base64(std::string_view AText) {
  // Four output characters for every started group of three input bytes: a 7-byte "user:pw" gives
  // 4 * 3 = 12 characters, padding included.
  std::string result(4 * ((AText.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(result.data()),
                                      reinterpret_cast<const unsigned char*>(AText.data()),
                                      static_cast<int>(AText.size()));
  // The string is trimmed to the count that was actually encoded; a negative result leaves it
  // empty.
  result.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return result;
}

// Sent with every request at once, without waiting for a challenge (RFC 7617),
// also when both are empty.
std::string BasicAuthorization(const std::string& AUserName, const std::string& APassword) {
  // The user name and password are joined with one colon and encoded together, so a colon inside
  // the user name cannot be told apart from the separator.
  return "Authorization: Basic " + Base64(AUserName + ":" + APassword);
}

// A blank token means Basic authorisation with empty credentials.
std::string TokenAuthorization(const std::string& AToken) {
  // With a blank token the header carries the encoding of the single byte ":", which is four
  // characters long.
  return JSONConfig::IsNotBlank(AToken) ? "Authorization: Bearer " + AToken : BasicAuthorization("", "");
}

// A key is one header value: characters that would end the header line are
// left out.
std::string ApiKeyAuthorization(std::string AKey) {
  // Removes every byte below 32 and DEL, including CR, LF and tab, so the key can never start a
  // second header line.
  std::erase_if(AKey, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  return "Authorization: ApiKey " + AKey;
}

bool IsPlainHttp(const std::string& AEndpoint) {
  if (AEndpoint.size() < 7) return false;
  std::string prefix = AEndpoint.substr(0, 7);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix == "http://";
}

void GlobalInit() {
  // curl_global_init is not safe to race with other curl calls; run it once,
  // before the first handle of the process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AResponse) {
  // Each call carries one complete header line, the status line included, which THttpResponse
  // parses for the status code.
  static_cast<THttpResponse*>(AResponse)->AddHeaderLine(std::string_view(AData, ASize * ACount));
  return ASize * ACount;
}

size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AResponse) {
  // A short count makes curl end the transfer with a write error.
  return static_cast<THttpResponse*>(AResponse)->AppendBody(std::string_view(AData, ASize * ACount)) ? ASize * ACount
                                                                                                      : 0;
}

// Called by curl during a transfer, about once a second and on every
// transfer of data; a non-zero result ends the transfer.
int OnProgress(void* AAbortEvent, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // The event is only polled here, so an abort takes effect at the next progress call and not at
  // once.
  return static_cast<TEvent*>(AAbortEvent)->IsSet() ? 1 : 0;
}

}  // namespace

// Owns the handle and the header list handed to it; the error buffer lives here so that its
// address stays valid for as long as the handle does.
struct TEndpointClient::TCurl {
  CURL* Handle = nullptr;
  curl_slist* Headers = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};

  TCurl() {
    GlobalInit();
    // A null handle is kept rather than thrown on; Init and Perform check for it.
    Handle = curl_easy_init();
  }
  ~TCurl() {
    if (Handle) curl_easy_cleanup(Handle);
    curl_slist_free_all(Headers);
  }
  TCurl(const TCurl&) = delete;
  TCurl& operator=(const TCurl&) = delete;
};

TEndpointClient::TEndpointClient(const std::string& AEndpoint, uint16_t APort, const std::string& AToken,
                                 const std::string& AResource, const TEndpointClientOptions& AOptions) {
  Init(AEndpoint, ":" + std::to_string(APort), AResource, TokenAuthorization(AToken), AOptions);
}

TEndpointClient::TEndpointClient(const std::string& AEndpoint, const std::string& AToken,
                                 const std::string& AResource, const TEndpointClientOptions& AOptions) {
  Init(AEndpoint, "", AResource, TokenAuthorization(AToken), AOptions);
}

TEndpointClient::TEndpointClient(const std::string& AEndpoint, uint16_t APort, const std::string& AUserName,
                                 const std::string& APassword, const std::string& AResource,
                                 const TEndpointClientOptions& AOptions) {
  Init(AEndpoint, ":" + std::to_string(APort), AResource, BasicAuthorization(AUserName, APassword),
       AOptions);
}

TEndpointClient::TEndpointClient(const std::string& AEndpoint, const std::string& AUserName,
                                 const std::string& APassword, const std::string& AResource,
                                 const TEndpointClientOptions& AOptions) {
  Init(AEndpoint, "", AResource, BasicAuthorization(AUserName, APassword), AOptions);
}

TEndpointClient::~TEndpointClient() = default;

void TEndpointClient::Init(const std::string& AEndpoint, const std::string& APortPart, const std::string& AResource,
                           const std::string& AAuthorization, const TEndpointClientOptions& AOptions) {
  // FEndpointURL and FFullURL are kept as the caller wrote them, without any scheme being added.
  FEndpointURL = AEndpoint + APortPart;
  FResource = AResource;
  FFullURL = FEndpointURL + "/" + AResource;
  FUsesTLS = !IsPlainHttp(AEndpoint);
  FTransportBase = AEndpoint.find("://") == std::string::npos ? "https://" + FEndpointURL : FEndpointURL;
  // A non-blank ApiKey replaces the authorisation chosen by the constructor, whatever that was.
  FAuthorization = JSONConfig::IsNotBlank(AOptions.ApiKey) ? ApiKeyAuthorization(AOptions.ApiKey) : AAuthorization;
  FContentEncoding = AOptions.ContentEncoding;
  // FAuthorization and FContentEncoding must be set before this point, because SetContentHeaders
  // at the end reads them.
  FCurl = std::make_unique<TCurl>();
  CURL* curl = FCurl->Handle;
  if (!curl) return;  // every request then fails with -1
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, FCurl->ErrorBuffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string makes curl ignore the proxy environment variables as well.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(AOptions.ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(AOptions.RequestTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "zor-event-exporter/" ZOR_VERSION);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  // curl keeps the address of FResponse, so the client must stay where it is; copying is deleted,
  // and no move is declared.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &FResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &FResponse);
  // TLS 1.2 only; the certificate is checked only when a receiver asks for it.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, Tls12Ciphers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, AOptions.VerifyCertificate ? 1L : 0L);
  // A value of 2 requires the certificate to name the host; 0 skips that check.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, AOptions.VerifyCertificate ? 2L : 0L);
  if (AOptions.VerifyCertificate && !AOptions.CAFile.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, AOptions.CAFile.c_str());
  if (AOptions.AbortEvent != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, AOptions.AbortEvent);
    // Without NOPROGRESS 0, curl never calls the progress function.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // Passes the current defaults back in, which builds the first header list.
  SetContentHeaders(FAccept, FContentType);
}

void TEndpointClient::SetContentHeaders(const std::string& AAccept, const std::string& AContentType) {
  FAccept = AAccept;
  FContentType = AContentType;
  if (!FCurl->Handle) return;
  curl_slist* headers = nullptr;
  // Lines are only appended in this order; the empty ContentEncoding entry is dropped by the check
  // below.
  for (const std::string& line : {FAuthorization, "Accept: " + FAccept, "Content-Type: " + FContentType,
                                  // No "Expect: 100-continue" wait before large bodies.
                                  std::string("Expect:"),
                                  FContentEncoding.empty() ? std::string() : "Content-Encoding: " + FContentEncoding}) {
    if (line.empty()) continue;
    curl_slist* appended = curl_slist_append(headers, line.c_str());
    // If an append fails, the lines appended so far are used and the rest are left out.
    if (!appended) break;
    headers = appended;
  }
  // The handle is pointed at the new list before the old one is freed, so it never refers to freed
  // memory.
  curl_easy_setopt(FCurl->Handle, CURLOPT_HTTPHEADER, headers);
  curl_slist_free_all(FCurl->Headers);
  FCurl->Headers = headers;
}

void TEndpointClient::Perform(TMethod AMethod, const std::string& AResource, std::string_view ABody) {
  // Clearing first stops a status, body or error of the previous request from showing through a
  // failure.
  FResponse.Clear();
  FLastError.clear();
  CURL* curl = FCurl->Handle;
  if (!curl) {
    FLastError = "the HTTP library could not be initialised";
    return;
  }
  // Requests go to FTransportBase and not to FullURL, so a scheme-less endpoint is reached over
  // https.
  const std::string url = FTransportBase + "/" + AResource;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Every option a method sets is set again for each request, since the
  // handle keeps options (and its connection) from one request to the next.
  curl_easy_setopt(curl, CURLOPT_NOBODY, AMethod == TMethod::hmHead ? 1L : 0L);
  const bool hasBody = AMethod == TMethod::hmPut || AMethod == TMethod::hmPost;
  if (hasBody) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ABody.data());
  } else if (AMethod != TMethod::hmHead) {
    // HTTPGET switches the handle back to GET after an earlier POST or PUT.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  // PUT uses the POST body options but with the verb replaced, while a null custom request
  // restores the verb that curl would choose itself.
  const char* custom = AMethod == TMethod::hmPut ? "PUT" : AMethod == TMethod::hmDelete ? "DELETE" : nullptr;
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom);
  // Emptied first, so that a message left over from an earlier failure is not reported again.
  FCurl->ErrorBuffer[0] = '\0';
  const CURLcode result = curl_easy_perform(curl);
  if (hasBody) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);  // ABody ends with this call
  if (result != CURLE_OK) {
    // curl's detailed message is preferred over the generic text for the code.
    FLastError = FCurl->ErrorBuffer[0] ? FCurl->ErrorBuffer : curl_easy_strerror(result);
    // OnBody returns 0 when AppendBody refuses the data, and curl turns that into a write error.
    if (result == CURLE_WRITE_ERROR) FLastError = "the response body exceeds the size limit";
  } else if (FResponse.StatusCode() >= 400) {
    FLastError = FResponse.StatusLine();
  }
}

int TEndpointClient::Head() { return Head(FResource); }
int TEndpointClient::Head(const std::string& AResource) {
  Perform(TMethod::hmHead, AResource, {});
  return ResponseCode();
}

std::string TEndpointClient::Get() { return Get(FResource); }
std::string TEndpointClient::Get(const std::string& AResource) {
  Perform(TMethod::hmGet, AResource, {});
  // The caller cannot tell an error text from a body except by checking LastError().
  return FLastError.empty() ? FResponse.BodyText() : FLastError;
}

void TEndpointClient::Put(std::string_view AContents) { Put(FResource, AContents); }
void TEndpointClient::Put(const std::string& AResource, std::string_view AContents) {
  Perform(TMethod::hmPut, AResource, AContents);
}
void TEndpointClient::Put(std::string_view AContents, const std::string& AAccept, const std::string& AContentType) {
  // These headers stay in place for every later request, not only for this one.
  SetContentHeaders(AAccept, AContentType);
  Put(AContents);
}
void TEndpointClient::Put(const std::string& AResource, std::string_view AContents, const std::string& AAccept,
                          const std::string& AContentType) {
  SetContentHeaders(AAccept, AContentType);
  Put(AResource, AContents);
}

std::string TEndpointClient::Post(std::string_view AContents) {
  return Post(FResource, AContents);
}
std::string TEndpointClient::Post(const std::string& AResource, std::string_view AContents) {
  Perform(TMethod::hmPost, AResource, AContents);
  // The body is returned even when LastError() is set.
  return FResponse.BodyText();
}
std::string TEndpointClient::Post(std::string_view AContents, const std::string& AAccept,
                                  const std::string& AContentType) {
  SetContentHeaders(AAccept, AContentType);
  return Post(AContents);
}
std::string TEndpointClient::Post(const std::string& AResource, std::string_view AContents,
                                  const std::string& AAccept, const std::string& AContentType) {
  SetContentHeaders(AAccept, AContentType);
  return Post(AResource, AContents);
}

std::string TEndpointClient::Delete() { return Delete(FResource); }
std::string TEndpointClient::Delete(const std::string& AResource) {
  Perform(TMethod::hmDelete, AResource, {});
  // The body is returned whatever the status was.
  return FResponse.BodyText();
}

}  // namespace zor
