// The one small HTTP client that vqlog ship needs: POST a body to a path of
// one server and read the answer. libcurl on Linux (http_client_curl.cpp),
// WinHTTP on Windows (http_client_winhttp.cpp).
#ifndef DEVEZIVA_CLI_HTTP_CLIENT_H_
#define DEVEZIVA_CLI_HTTP_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vqlog::cli {

// Where and how to connect. The host is a loopback name or address as the
// URL gave it; certificates are always verified for https.
struct HttpTarget {
  bool https = false;
  std::string host;
  int port = 0;
  std::string ca_file;  // a PEM file of the authorities to trust; empty: the system's
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  // The HTTP status, or 0 when no answer came (no connection, TLS refused,
  // timeout); then error says why, in one line.
  int status = 0;
  // The answer's header lines, names in lower case, values trimmed.
  HttpHeaders headers;
  std::string body;
  std::string error;
  // For no answer: whether trying again cannot help (the server's certificate
  // was refused, the CA file is unusable).
  bool permanent = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // POSTs body to path (which begins with "/" and carries the query string)
  // with headers added, and gives up when the whole exchange (connecting
  // included) takes longer than timeout_ms. Never throws for a network
  // failure: the response says what happened. The client keeps its
  // connection between calls.
  virtual HttpResponse Post(const std::string& path, const HttpHeaders& headers,
                            const std::string& body, int64_t timeout_ms) = 0;
};

// The platform's client for target. Throws std::runtime_error when the
// platform cannot serve it (a CA file where the platform has no use for one).
std::unique_ptr<HttpClient> MakeHttpClient(const HttpTarget& target);

// Adds one header line of an answer ("Name: value", its line end optional)
// to headers, the name in lower case; a line without a colon adds nothing.
void AddHeaderLine(std::string_view line, HttpHeaders* headers);

// The value of the first header named name (lower case), or nullptr.
const std::string* FindHeader(const HttpHeaders& headers, std::string_view name);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_HTTP_CLIENT_H_
