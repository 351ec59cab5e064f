// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string_view>

#include "ship/http_client.h"

namespace vqlog::cli {
namespace {

// libcurl hands the body over in pieces; returning any other count than the one given would abort
// the transfer.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One header line of the answer; a status line starts the headers anew (an
// interim 1xx answer comes before the real one).
size_t CollectHeader(char* data, size_t size, size_t count, void* headers) {
  // The data has no terminating zero, so the view takes its length from the arguments.
  std::string_view line(data, size * count);
  auto* list = static_cast<HttpHeaders*>(headers);
  if (line.substr(0, 5) == "HTTP/") {
    list->clear();
  } else {
    AddHeaderLine(line, list);
  }
  return size * count;
}

// Holds one easy handle for its whole life, which is what keeps the connection open between calls.
// The handle and its options are shared by the calls, so only one Post may run at a time.
class CurlClient : public HttpClient {
 public:
  explicit CurlClient(const HttpTarget& target) : target_(target) {
    // Runs once per process, with the first client; a failure is remembered and makes later
    // clients throw too.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (initialised) curl_ = curl_easy_init();
    if (curl_ == nullptr) throw std::runtime_error("libcurl could not start");
    std::string host =
        target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    base_ = std::string(target.https ? "https://" : "http://") + host + ":" +
            std::to_string(target.port);
  }
  ~CurlClient() override { curl_easy_cleanup(curl_); }

  HttpResponse Post(const std::string& path, const HttpHeaders& headers, const std::string& body,
                    int64_t timeout_ms) override {
    HttpResponse response;
    CURL* c = curl_;
    // Drops the options of the call before, among them pointers to its locals, but keeps the open
    // connection. Every option must therefore be set again below.
    curl_easy_reset(c);
    std::string url = base_ + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Never anything but this server: no redirects, no proxy from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, target_.https ? "https" : "http");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A server that accepts and never answers costs timeout_ms, no more.
    timeout_ms = std::max<int64_t>(timeout_ms, 1);
    // Connecting gets ten seconds at most: 30000 gives 10000 here and 30000 for the whole, 4000
    // gives 4000 for both. The floor of 1 matters because libcurl takes 0 as no limit of the
    // caller's.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<int64_t>(timeout_ms, 10000)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min<int64_t>(timeout_ms, LONG_MAX)));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate also names this host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!target_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, target_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body, which must live until the transfer ends. The size is given
    // because a compressed body may hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // A name without a value removes that header, so libcurl does not wait for a "100 Continue"
    // before it sends a large body.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : headers) {
      std::string line = name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    CURLcode code = curl_easy_perform(c);
    // The request uses the list until the transfer is over, so it is freed only here.
    curl_slist_free_all(list);
    if (code != CURLE_OK) {
      // Part of an answer may have been collected before the failure; it is dropped so that status
      // 0 comes with an error alone.
      response.status = 0;
      response.body.clear();
      response.headers.clear();
      response.error = curl_easy_strerror(code);
      response.permanent = code == CURLE_PEER_FAILED_VERIFICATION ||
                           code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM ||
                           code == CURLE_UNSUPPORTED_PROTOCOL;
      return response;
    }
    // libcurl writes a long here. A 4xx or 5xx answer also arrives this way, as a status and not
    // as an error.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  HttpTarget target_;
  std::string base_;
  CURL* curl_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(const HttpTarget& target) {
  return std::make_unique<CurlClient>(target);
}

}  // namespace vqlog::cli
