// vqlog's documentation made from its command line: the manual page and the
// shell completions are written from the same CLI11 tree that --help prints,
// so that no command or option is missing from any of them.
#ifndef DEVEZIVA_CLI_DOC_DOCS_H_
#define DEVEZIVA_CLI_DOC_DOCS_H_

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vqlog::cli {

// One of the everyday tasks of the manual page's EXAMPLES.
struct Example {
  const char* command;  // as typed, "vqlog ..."
  const char* what;
};
const std::vector<Example>& Examples();

// The manual page, in roff: every listed command and option of app.
std::string ManualPage(const CLI::App& app, const std::string& version);

// The shells that Completion writes for.
const std::vector<std::string>& CompletionShells();

// The completion script of shell ("bash", "zsh" or "fish") for app.
std::string Completion(const CLI::App& app, const std::string& shell);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_DOC_DOCS_H_
