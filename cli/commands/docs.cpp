// vqlog completion SHELL: the shell's completion script; and vqlog docs DIR,
// unlisted, which the build runs: the manual page and the three completion
// scripts as files, all written from the command line that --help prints.
#include "doc/docs.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "commands/command.h"
#include "host/host.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

// Builds shell completions and the manual page from the parser's own command tree. Each Add
// function makes an object that registers its positional argument on its subcommand and keeps the
// pointer; Run later climbs from there to the top App, so the generators get the whole tree. One
// command writes a single script to the context's output, the other four files in turn, where a
// failure leaves the earlier ones in place.
const CLI::App& Root(const CLI::App* command) {
  while (command->get_parent() != nullptr) command = command->get_parent();
  return *command;
}

class CompletionCommand : public CommandRun {
 public:
  explicit CompletionCommand(CLI::App* command) : command_(command) {
    command->add_option("shell", shell_, "the shell: bash, zsh or fish")
        ->required()
        ->option_text("bash|zsh|fish")
        ->check(CLI::IsMember(CompletionShells()));
  }

  bool NeedsLogs() const override { return false; }

  int Run(const Context& context) override {
    WriteText(context.out, Completion(Root(command_), shell_));
    return kExitDone;
  }

 private:
  // Not owned: the App must outlive this object, since Run climbs its parents.
  CLI::App* command_;
  std::string shell_;
};

void WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* file = OpenFile(path, "wb");
  if (file == nullptr) throw Failure(kExitError, "cannot write " + path);
  bool failed = std::fwrite(text.data(), 1, text.size(), file) != text.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes the
  // buffer, so a full disk may show up only here.
  if (std::fclose(file) != 0 || failed) throw Failure(kExitError, "cannot write " + path);
}

class DocsCommand : public CommandRun {
 public:
  explicit DocsCommand(CLI::App* command) : command_(command) {
    command->add_option("folder", folder_, "the folder to write them into")->required();
  }

  bool NeedsLogs() const override { return false; }

  int Run(const Context&) override {
    const CLI::App& app = Root(command_);
    std::string folder = folder_ + kPathSeparator;
    WriteWhole(folder + "vqlog.1", ManualPage(app, DEVEZIVA_VERSION));
    WriteWhole(folder + "vqlog.bash", Completion(app, "bash"));
    // zsh's completion system looks for files whose names begin with an underscore.
    WriteWhole(folder + "_vqlog", Completion(app, "zsh"));
    WriteWhole(folder + "vqlog.fish", Completion(app, "fish"));
    return kExitDone;
  }

 private:
  CLI::App* command_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<CommandRun> AddCompletion(CLI::App* command) {
  return std::make_unique<CompletionCommand>(command);
}

std::unique_ptr<CommandRun> AddDocs(CLI::App* command) {
  return std::make_unique<DocsCommand>(command);
}

}  // namespace vqlog::cli
