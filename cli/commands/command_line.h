// vqlog's own words for a command line that cannot work, whatever the
// parser's, and what the exit codes mean.
#ifndef DEVEZIVA_CLI_COMMANDS_COMMAND_LINE_H_
#define DEVEZIVA_CLI_COMMANDS_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace vqlog::cli {

// The end of --help: the exit codes.
extern const char kExitStatusText[];

// One line that says what in args (the arguments after the program's name)
// app could not take: an unknown command or option, an option given twice
// or without its value, a value it refuses.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error,
                           const std::vector<std::string>& args);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_COMMAND_LINE_H_
