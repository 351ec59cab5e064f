// Headless chromium for the tests of the report's pages (Linux only).
#ifndef DEVEZIVA_TESTS_CLI_BROWSER_H_
#define DEVEZIVA_TESTS_CLI_BROWSER_H_

#ifndef _WIN32
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "temp_folder.h"

namespace vqlog::test {

// Headless chromium, started for one page with a profile folder of its own.
class Browser {
 public:
  // The document after its scripts ran, and chromium's standard error.
  RunResult DumpDom(const std::string& url) {
    return Chromium({"--virtual-time-budget=5000", "--dump-dom", url});
  }

  // A screenshot of url into png, 1280x800 unless told.
  RunResult Screenshot(const std::string& url, const std::string& png,
                       const std::string& size = "1280,800") {
    return Chromium({"--virtual-time-budget=5000", "--hide-scrollbars", "--window-size=" + size,
                     "--screenshot=" + png, url});
  }

 private:
  RunResult Chromium(const std::vector<std::string>& args) {
    cli::TempFolder profile;
    std::vector<std::string> command = {"/usr/bin/chromium",
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--enable-logging=stderr",
                                        "--v=0",
                                        "--user-data-dir=" + profile.path()};
    if (geteuid() == 0) command.push_back("--no-sandbox");  // chromium refuses root otherwise
    command.insert(command.end(), args.begin(), args.end());
    return Run(command);
  }
};

// The file URL of a page of the report, with a fragment.
inline std::string Url(const std::string& site, const std::string& page,
                       const std::string& hash = "") {
  std::string path = site + "/" + page;
  std::string url = "file://";
  for (char c : path) {
    if (c == '{') {
      url += "%7B";
    } else if (c == '}') {
      url += "%7D";
    } else {
      url += c;
    }
  }
  return url + hash;
}

}  // namespace vqlog::test

#endif  // _WIN32
#endif  // DEVEZIVA_TESTS_CLI_BROWSER_H_
