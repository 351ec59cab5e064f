/*
 * Turns an error of the CLI11 parser into one line that names the command and option in the user's
 * terms. It finds the command the line reached, deals with words left unparsed, then looks for
 * option names in the parser's own message and, for some errors, in the arguments. The kind of
 * error picks the wording, with a rejected value as the last case. The order matters: the later
 * cases use the first option found, so those without one must return before them.
 */
#include "commands/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>

#include "model/logs.h"

namespace vqlog::cli {
namespace {

// The command that the line reached: the last subcommand parsed, else app.
const CLI::App* Reached(const CLI::App& app) {
  const CLI::App* reached = &app;
  while (!reached->get_subcommands().empty()) reached = reached->get_subcommands().front();
  return reached;
}

// The option that word names in the command or above it, or null.
const CLI::Option* OptionNamed(const CLI::App* command, const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return nullptr;
  std::string name = word.substr(0, word.find('='));
  // Parents are searched too, so an option of the program is recognised after a subcommand.
  // --log=chat is looked up as --log.
  for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
    for (const CLI::Option* option : at->get_options()) {
      if (option->check_name(name)) return option;
    }
  }
  return nullptr;
}

// The options that the parser's message names, in its order.
std::vector<const CLI::Option*> OptionsNamed(const CLI::App* command, const std::string& text) {
  std::vector<const CLI::Option*> named;
  size_t at = 0;
  while ((at = text.find('-', at)) != std::string::npos) {
    // A dash inside a word, as in read-only, does not start an option; one at the start of the
    // text or after a space or opening bracket does.
    if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '(' && text[at - 1] != '[') {
      ++at;
      continue;
    }
    size_t end = text.find_first_of(" :,)]", at);
    std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (const CLI::Option* option = OptionNamed(command, word)) named.push_back(option);
    at = end == std::string::npos ? text.size() : end;
  }
  return named;
}

std::string NameOf(const CLI::Option* option) {
  std::vector<std::string> longs = option->get_lnames();
  if (!longs.empty()) return "--" + longs.front();
  std::vector<std::string> shorts = option->get_snames();
  return shorts.empty() ? option->get_name() : "-" + shorts.front();
}

// The value that args gave the option, or "".
std::string ValueGiven(const CLI::Option* option, const std::vector<std::string>& args) {
  std::string value;
  // The last occurrence that has a value wins. --log=chat gives chat from the same word, --log
  // chat takes the next word, and an option that ends the line adds nothing.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i].substr(0, args[i].find('='));
    if (!option->check_name(name)) continue;
    if (name.size() < args[i].size()) {
      value = args[i].substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[i + 1];
    }
  }
  return value;
}

// CLI11 hides a subcommand whose group is empty, so those are left out.
std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command :
       app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

}  // namespace

const char kExitStatusText[] =
    "Exit status: 0 found (or done), 1 nothing found, 2 an error (the command line "
    "included), as grep and findstr.";

std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error,
                           const std::vector<std::string>& args) {
  const CLI::App* command = Reached(app);
  const std::string of = command == &app ? "" : " for " + command->get_name();
  std::vector<std::string> left = const_cast<CLI::App&>(app).remaining(true);
  if (app.get_subcommands().empty()) {
    // Nothing named a command: a misspelt command is left over.
    for (const std::string& word : left) {
      if (!word.empty() && word[0] != '-') return "unknown command: " + word;
    }
    if (!left.empty()) return "unknown option " + left.front();
    // A required error that names no option means the command itself is absent; one that names an
    // option goes on to the wording below.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
        OptionsNamed(command, error.what()).empty()) {
      return "no command given: name one of " + CommandNames(app);
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !left.empty()) {
    const std::string& word = left.front();
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word + of;
    return "unexpected argument " + word + of;
  }
  std::vector<const CLI::Option*> named = OptionsNamed(command, error.what());
  if (named.empty()) {
    for (const std::string& arg : args) {
      if (const CLI::Option* option = OptionNamed(command, arg)) {
        // Typed options stand in for a message that names none only on an argument mismatch; for
        // other errors named stays empty and the next two cases decide.
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) break;
        named.push_back(option);
      }
    }
  }
  if (named.empty() && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    for (const CLI::Option* option : command->get_options()) {
      // nonpositional() is true for an option with a dashed name, so this finds a positional
      // argument that was not given; one called file would be shown as FILE.
      if (option->get_required() && option->count() == 0 && !option->nonpositional()) {
        std::string name;
        for (char c : option->get_name()) name += static_cast<char>(std::toupper(c));
        return command->get_name() + " needs " + name;
      }
    }
  }
  if (named.empty()) return "cannot take this command line" + of;
  const CLI::Option* option = named.front();
  // The option by the name it was given, else its long name.
  std::string name = NameOf(option);
  // Echoes the spelling that was typed, short or long; if the option appears more than once, the
  // last spelling is used.
  for (const std::string& arg : args) {
    std::string typed = arg.substr(0, arg.find('='));
    if (typed.size() > 1 && typed[0] == '-' && option->check_name(typed)) name = typed;
  }
  std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // This rests on the words of CLI11's message: if they changed, a missing value would be
    // reported as "given more than once".
    if (what.find("missing") != std::string::npos || what.find("requires") != std::string::npos) {
      return name + " needs a value" +
             (option->get_option_text().empty() ? "" : " (" + option->get_option_text() + ")");
    }
    return name + " given more than once" + of;
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return name + " is required" + of;
  // Both names are needed for this wording; with just one found, the text at the end is used.
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr && named.size() > 1) {
    return name + " and " + NameOf(named[1]) + " exclude each other";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr && named.size() > 1) {
    return name + " needs " + NameOf(named[1]);
  }
  // For --log=foo the result is --log: not a value it takes: "foo", followed by the option text in
  // parentheses if there is one.
  std::string value = ValueGiven(option, args);
  std::string expected = option->get_option_text();
  return name + ": not a value it takes: \"" + value + "\"" +
         (expected.empty() ? "" : " (" + expected + ")");
}

}  // namespace vqlog::cli
