// The HTTP client over WinHTTP, which is part of Windows.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "ship/http_client.h"

namespace vqlog::cli {
namespace {

// UTF-8 to UTF-16 in two calls: the first only measures, the second fills. Empty text returns
// early because Windows refuses a length of zero.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The way back, again measuring first. The last two arguments must be null for CP_UTF8.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// A one-line reason for a WinHTTP error code.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP gives for a timeout
      return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the TLS handshake failed (is the port the server's https port?)";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate was not accepted";
    default:
      return "WinHTTP error " + std::to_string(error);
  }
}

// These are the codes that ErrorText words as a certificate not accepted. A failed handshake,
// ERROR_WINHTTP_SECURE_CHANNEL_ERROR, is not among them, so it counts as worth another try.
bool IsPermanent(DWORD error) {
  return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_INVALID_CA ||
         error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
         error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
}

// Owns one WinHTTP handle and closes it at the end of its scope. Null is allowed and stands for an
// open that failed; copying is barred because two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// Keeps a session and a connection handle for its whole life and opens a request handle for each
// Post. WinHTTP reports failures through GetLastError, which Failed turns into a response.
class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(const HttpTarget& target)
      : https_(target.https),
        // No proxy: the URL names the server itself.
        session_(WinHttpOpen(L"vqlog", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0)),
        connection_(session_.get() == nullptr
                        ? nullptr
                        : WinHttpConnect(session_.get(), Wide(target.host).c_str(),
                                         static_cast<INTERNET_PORT>(target.port), 0)) {
    // The members are already built here, so their own destructors close the handles when this
    // throws.
    if (!target.ca_file.empty()) {
      throw std::runtime_error(
          "--ca-file: WinHTTP trusts the Windows certificate store only; add the authority "
          "there (certutil -addstore Root FILE)");
    }
    // Covers both opens, since a null session leaves the connection null. WinHttpConnect does not
    // contact the server yet; one that cannot be reached shows up in Post.
    if (connection_.get() == nullptr) throw std::runtime_error("WinHTTP could not start");
  }

  HttpResponse Post(const std::string& path, const HttpHeaders& headers, const std::string& body,
                    int64_t timeout_ms) override {
    HttpResponse response;
    // Closed on every return below, by its destructor.
    Handle request(WinHttpOpenRequest(connection_.get(), L"POST", Wide(path).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      https_ ? WINHTTP_FLAG_SECURE : 0));
    if (request.get() == nullptr) return Failed(&response, "WinHttpOpenRequest");
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    // Must be set before the request is sent. A redirect then comes back to the caller with its
    // own 3xx status.
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                     sizeof no_redirects);
    // Each step waits at most the attempt's time: a server that accepts and
    // never answers costs timeout_ms, not WinHTTP's default of minutes.
    int step = static_cast<int>(std::clamp<int64_t>(timeout_ms, 1, INT32_MAX));
    int connect = std::min(step, 10000);
    // The order is resolve, connect, send, receive: 30000 gives 10000, 10000, 30000 and 30000.
    WinHttpSetTimeouts(request.get(), connect, connect, step, step);
    // The wait for the answer's headers has a timeout of its own.
    DWORD response_timeout = static_cast<DWORD>(step);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof response_timeout);
    std::wstring lines;
    // One string holds all the lines, each with its own line end, as in "X-ClickHouse-User:
    // default\r\n".
    for (const auto& [name, value] : headers) lines += Wide(name) + L": " + Wide(value) + L"\r\n";
    // The length of -1 lets WinHTTP measure the string up to its zero. The two flags together
    // replace a header of the same name or add it when there is none.
    if (!lines.empty() &&
        !WinHttpAddRequestHeaders(request.get(), lines.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return Failed(&response, "WinHttpAddRequestHeaders");
    }
    auto size = static_cast<DWORD>(body.size());
    // WinHTTP takes a pointer that is not const and may read from it until the answer is received;
    // the caller's body outlives both calls.
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    // The data size and the total size are equal, so the whole body goes with this call and no
    // WinHttpWriteData follows. A failure of either call here is named WinHttpSendRequest in the
    // error.
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      return Failed(&response, "WinHttpSendRequest");
    }
    DWORD status = 0, status_size = sizeof status;
    // The number flag gives the status as a DWORD instead of text.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return Failed(&response, "WinHttpQueryHeaders");
    }
    DWORD header_size = 0;
    // Expected to fail: without a buffer it only stores the size needed, in bytes. If it stores
    // nothing, header_size stays 0 and the headers are left empty.
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &header_size, WINHTTP_NO_HEADER_INDEX);
    if (header_size > 0) {
      std::wstring raw(header_size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                              WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &header_size,
                              WINHTTP_NO_HEADER_INDEX)) {
        // Now header_size is the bytes written without the closing zero, so 84 bytes cut raw to 42
        // characters.
        raw.resize(header_size / sizeof(wchar_t));
        std::string text = Narrow(raw);
        // The first line is the status line.
        for (size_t at = text.find("\r\n"); at != std::string::npos;) {
          // at stands on the line end before the line to take. In "HTTP/1.1 200 OK\r\nA:
          // b\r\n\r\n" it starts at 15, end is 21, and the 4 characters from 17 are "A: b". The
          // empty lines after that have no colon and add nothing.
          size_t end = text.find("\r\n", at + 2);
          AddHeaderLine(std::string_view(text).substr(
                            at + 2, end == std::string::npos ? std::string::npos : end - at - 2),
                        &response.headers);
          at = end;
        }
      }
    }
    // Read until the end; Wine's WinHttpQueryDataAvailable fails on some
    // chunked answers, and reading alone is enough.
    char buffer[65536];
    for (;;) {
      DWORD read = 0;
      // A read that succeeds with zero bytes marks the end of the body; one that fails midway
      // drops the part already read.
      if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &read)) {
        return Failed(&response, "WinHttpReadData");
      }
      if (read == 0) break;
      response.body.append(buffer, read);
    }
    // Set only once the body is complete, so a response with a status is never a body cut short.
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  static HttpResponse Failed(HttpResponse* response, const char* step) {
    // Read first, since any later call could overwrite the thread's last error.
    DWORD error = GetLastError();
    response->status = 0;
    response->body.clear();
    response->headers.clear();
    response->error = ErrorText(error) + " (" + step + ")";
    response->permanent = IsPermanent(error);
    return *response;
  }

  bool https_;
  // Must stay declared before connection_: members are built in this order, and connection_ is
  // opened from session_ and closed before it.
  Handle session_;
  Handle connection_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(const HttpTarget& target) {
  return std::make_unique<WinHttpClient>(target);
}

}  // namespace vqlog::cli
