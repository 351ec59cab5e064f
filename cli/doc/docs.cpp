/*
 * Turns the CLI11 description of the command line into vqlog's manual page and its bash, zsh and
 * fish completion scripts. DocOf reduces a CLI::Option to a plain OptionDoc, and OptionsOf and
 * CommandsOf gather these from the app and its subcommands, leaving out hidden ones. The writers
 * work from these records together with fixed text, so an option with a group reaches the page and
 * the scripts without an edit here. The results are returned as strings, and nothing is written to
 * a file or kept between calls but the constant tables. CLI::App must have its options and
 * subcommands set up before ManualPage or Completion is called.
 */
#include "doc/docs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string_view>

namespace vqlog::cli {
namespace {

// What a value of an option is, for the shells to complete it.
enum class ValueKind { kNone, kText, kWords, kFile, kFolder };

// One option or positional, independent of CLI11. An empty value goes with kNone and marks a flag,
// and the writers test one or the other to decide whether an argument follows.
struct OptionDoc {
  // Short names come before long ones, so back() is a long name whenever there is one; the tests
  // for "--help" rely on this order.
  std::vector<std::string> names;  // "-f", "--follow"; a positional's own name
  std::string value;               // the value's text, empty for a flag
  std::string description;
  ValueKind kind = ValueKind::kNone;
  std::vector<std::string> words;  // with kWords: the values it takes
  bool positional = false;
};

// One subcommand with its own options; the app's global options are kept apart and passed to the
// writers separately.
struct CommandDoc {
  std::string name, summary;
  std::vector<OptionDoc> options;  // positionals first
};

// Keeps empty parts and returns at least one element: "a||b" gives "a", "", "b", and empty text
// gives one empty string.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t cut; (cut = text.find(separator, at)) != std::string::npos; at = cut + 1) {
    parts.push_back(text.substr(at, cut - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

// Tells a literal choice from a placeholder: "dry-run" passes, while "NAME", "utf8" and an empty
// string do not. Capitals and digits are refused.
bool IsWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Works out the names, the value's text and from that text the kind of value. The wording of an
// option's text in the command line setup therefore steers completion: "FILE", "DIR" and
// lower-case choices joined by "|" have a meaning here.
OptionDoc DocOf(const CLI::Option& option) {
  OptionDoc doc;
  doc.description = option.get_description();
  // CLI11 calls an option nonpositional when it has a short or long name, so one that can be given
  // both ways is documented by its dashed names.
  doc.positional = !option.nonpositional();
  if (doc.positional) {
    doc.names = {option.get_name()};
  } else {
    for (const std::string& name : option.get_snames()) doc.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) doc.names.push_back("--" + name);
  }
  if (option.get_type_size() == 0) return doc;  // a flag
  doc.value = option.get_option_text();
  // A positional without a text of its own shows its name in capitals, so guid becomes GUID. This
  // comes before the type name fallback, which would otherwise supply something less telling.
  if (doc.value.empty() && doc.positional) {
    for (char c : option.get_name())
      doc.value += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (doc.value.empty()) doc.value = option.get_type_name();
  if (doc.value.empty()) return doc;  // a flag
  // "bash|zsh|fish" splits into three words and becomes kWords. "NAME" gives a single part and
  // "asc|N" fails IsWord, so both become kText, for which the shells offer nothing.
  std::vector<std::string> words = Split(doc.value, '|');
  if (doc.value == "FILE") {
    doc.kind = ValueKind::kFile;
  } else if (doc.value == "DIR") {
    doc.kind = ValueKind::kFolder;
  } else if (words.size() > 1 && std::all_of(words.begin(), words.end(), IsWord)) {
    doc.kind = ValueKind::kWords;
    doc.words = words;
  } else {
    doc.kind = ValueKind::kText;
  }
  return doc;
}

// The options that --help lists (a hidden one has no group), positionals
// first.
std::vector<OptionDoc> OptionsOf(const CLI::App& app) {
  // Two lists keep the order in which the options were added within each group; joining them
  // afterwards puts the positionals in front.
  std::vector<OptionDoc> positionals, named;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;
    OptionDoc doc = DocOf(*option);
    (doc.positional ? positionals : named).push_back(doc);
  }
  positionals.insert(positionals.end(), named.begin(), named.end());
  return positionals;
}

// Subcommands without a group are hidden, as with options, and appear neither on the page nor in
// the completions.
std::vector<CommandDoc> CommandsOf(const CLI::App& app) {
  std::vector<CommandDoc> commands;
  for (const CLI::App* command :
       app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); })) {
    commands.push_back({command->get_name(), command->get_description(), OptionsOf(*command)});
  }
  return commands;
}

// --- The manual page.

// Text as roff prints it: backslashes and hyphens escaped.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // A bare backslash would start a roff escape; \e prints one instead. A bare hyphen may be
      // typeset as a typographic hyphen, and \- keeps it a minus that can be copied into a shell.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that starts with a dot or an apostrophe is a roff request and would vanish from the
  // page. The zero-width \& in front makes it text: "... and" becomes "\&... and".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Names in bold and the value in italics: "-n", "--lines" with value N gives \fB\-n\fR,
// \fB\-\-lines\fR \fIN\fR. A positional shows its value's text alone.
std::string OptionLine(const OptionDoc& o) {
  std::string line;
  if (o.positional) return "\\fI" + Roff(o.value) + "\\fR";
  for (size_t i = 0; i < o.names.size(); ++i) {
    // The std::string in the middle is needed: without it two char pointers would be added, which
    // does not compile.
    line += (i > 0 ? ", " : "") + std::string("\\fB") + Roff(o.names[i]) + "\\fR";
  }
  if (!o.value.empty()) line += " \\fI" + Roff(o.value) + "\\fR";
  return line;
}

// A description as a sentence.
std::string Sentence(std::string text) {
  // "lists them" becomes "Lists them."; a text that already ends in a full stop gets no second
  // one, and an empty text stays empty.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text.empty() || text.back() == '.' ? text : text + ".";
}

// The options as a list, but for each command's --help: the page says it once.
std::string OptionItems(const std::vector<OptionDoc>& options, bool with_help) {
  std::string page;
  for (const OptionDoc& o : options) {
    // The test of positional comes first because a positional's names hold its bare name. A named
    // option has at least one name, so back() is valid here.
    if (!with_help && !o.positional && o.names.back() == "--help") continue;
    // After .TP the next line is the tag and the one below it the indented text, so the name line
    // and the description must each stay on a line of their own.
    page += ".TP\n" + OptionLine(o) + "\n" + Roff(Sentence(o.description)) + "\n";
  }
  return page;
}

// Already roff and added to the page without Roff(), so new text must escape its own hyphens and
// backslashes, and a line must not begin with a dot unless it is a request. The raw string ends at
// the first closing parenthesis followed directly by a double quote.
constexpr char kDescription[] =
    R"(.B vqlog
reads the logs of remote-support sessions that the DEVezIva library keeps in
.IR DIR /VQLog:
the index of the sessions and the six record logs of each session
(consultation, system data, chat, file transfers, history, debug trace).
It reads them through the library's exports alone, as any host does, lists
and filters the sessions, shows one as a timeline or follows it as it is
written, searches the records' texts, exports them as JSON Lines, writes a web
report, ships them to a central ClickHouse store and clears old ones.
.PP
The library clears expired sessions (by the
.B LifeCycle
in
.IR VQLog/VQCfg.dat )
whenever a host names a root to it. The read commands never change the logs:
when that file exists, they have the library read a private copy of the index
and of each log they read.
.B clear
and
.B demo
let that start-up retention run, and say on standard error which sessions it
cleared and why;
.B clear \-\-dry\-run
lists what would be cleared and changes nothing.
.PP
A GUID may be typed in any case, with or without its braces, or as a unique
beginning. Record times are the recording machine's local clock, stored
without an offset; where the session's start and finish pin that clock's
offset down, every record time shown carries it, and
.B \-\-utc
shows every time in UTC. On a terminal,
.BR sessions ,
.B show
and
.B search
page their output through
.B $PAGER
(default
.BR "less \-FRX" )
in colour; piped or redirected, the output is plain, and
.B sessions
reads the index once, holding beyond a few megabytes of what it lists in a
temporary file of its own. JSON is always UTF\-8;
control characters never reach the terminal.
.PP
With
.B \-\-store
.IR URL ,
.BR sessions ,
.BR show ,
.BR search ,
.B export
and
.B report
read the central store that
.B ship
fills instead of a folder, with the same filters, outputs and exit codes,
and take, before or after the command,
.B \-\-machine
.I NAME
(repeatable; a name, or a glob in any case; default every machine),
.B \-\-cluster
.IR NAME ,
.BR \-\-user ,
.B \-\-password\-file
and
.BR \-\-ca\-file .
A table of several machines has a MACHINE column; JSON lines carry
.BR machine .
.B report
writes the folder's site with a Machine column, a list of the machines that
links each one's view
.RI ( index.html#machine= NAME ),
the machine on every session page and in its page's name; a run again reads
every session again and writes only the files that changed.
.B show \-f
follows a session as it is shipped, until the store has its finish;
.B search \-\-regex
takes the same expressions as over a folder.
.B verify
compares the folder with what its machine shipped and names each session that
differs, is missing here or was not shipped (exit 0 only when all match;
.B \-\-json
for one object per such session);
.B retire \-\-retain\-days
.I DAYS
drops the store's months that lie wholly before the last DAYS days.
)";

// The closing sections, in roff as well. ManualPage adds them last, straight after the examples,
// so the text has to open with its own .SH request.
constexpr char kTrailer[] =
    R"(.SH ENVIRONMENT
.TP
.B VQLOG_ROOT
The root when
.B \-\-root
is not given; without either, the current folder.
.TP
.B VQLOG_ENCODING
The logs' text encoding when
.B \-\-encoding
is not given.
.TP
.B VQLOG_SHIP_PASSWORD
The password of
.B ship
and
.B \-\-store
when
.B \-\-password\-file
is not given.
.TP
.B PAGER
The pager; empty or
.B cat
for none.
.TP
.B NO_COLOR
Set and not empty: no colour.
.SH FILES
.TP
.I DIR/VQLog/VQIndex.db
The index of the sessions.
.TP
.I DIR/VQLog/GUID/
The record logs of one session.
.TP
.I DIR/VQLog/VQCfg.dat
The library's configuration: the
.B LifeCycle
of section
.B Setup
is the retention period in days.
.TP
.I /etc/default/vqlog\-ship
The store, user, password file and root of the systemd unit
.BR vqlog\-ship.service ,
which runs
.B ship \-\-follow \-\-wait
(the Debian package).
.SH EXIT STATUS
As
.BR grep (1)
and findstr: 0 when something was found (or the command did its work); 1 when
nothing was found: no session, no matching session or record; 2 on an error:
a command line that cannot work, a root that is no log folder, logs that could
not be read, output that could not be written, a store that refused or could
not be reached, a library that failed. The same on every platform. An error is
one line on standard error.
.SH SEE ALSO
.BR less (1)
)";

// --- The completions.

// text in single quotes for a shell.
std::string Quoted(std::string_view text) {
  // A single quote cannot be escaped inside single quotes in bash or zsh, so the string is closed,
  // an escaped quote added and the string opened again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The separator stands between words only, so an empty list gives an empty string. With "|" the
// result serves as a case pattern, such as -f|--follow.
std::string Joined(const std::vector<std::string>& words, const char* separator = " ") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i > 0 ? separator : "") + words[i];
  return out;
}

// Collects short and long names alike. Positionals are left out because their names are never
// typed.
std::vector<std::string> NamesOf(const std::vector<OptionDoc>& options) {
  std::vector<std::string> names;
  for (const OptionDoc& o : options) {
    if (!o.positional) names.insert(names.end(), o.names.begin(), o.names.end());
  }
  return names;
}

// Writes the arms of a case on the word before the cursor, for options that take a value. An
// option --shell with the words bash and zsh gives: --shell) COMPREPLY=($(compgen -W 'bash zsh' --
// "$cur")); return ;;. The return matters, as the end of _vqlog would otherwise replace COMPREPLY
// with option or command names.
std::string BashValueCases(const std::vector<OptionDoc>& options, const std::string& indent) {
  std::string out;
  for (const OptionDoc& o : options) {
    if (o.positional || o.value.empty()) continue;
    out += indent + Joined(o.names, "|") + ") ";
    switch (o.kind) {
      case ValueKind::kWords:
        out += "COMPREPLY=($(compgen -W " + Quoted(Joined(o.words)) + " -- \"$cur\"))";
        break;
      case ValueKind::kFile:
        out += "COMPREPLY=($(compgen -f -- \"$cur\"))";
        break;
      case ValueKind::kFolder:
        out += "COMPREPLY=($(compgen -d -- \"$cur\"))";
        break;
      default:
        // An empty reply: a free text value has nothing to offer, and command names must not be
        // suggested in its place.
        out += "COMPREPLY=()";
    }
    out += "; return ;;\n";
  }
  return out;
}

// The script finds the first earlier word that is a command name, then completes a global option's
// value, then that command's. If $prev takes no value, the candidates are the command names, or a
// positional's words once a command is typed, and the option names when the current word starts
// with a dash.
std::string Bash(const std::vector<OptionDoc>& globals, const std::vector<CommandDoc>& commands) {
  std::vector<std::string> names;
  for (const CommandDoc& c : commands) names.push_back(c.name);
  std::string out =
      "# bash completion of vqlog, written by vqlog completion bash\n"
      "_vqlog() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local command= i\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in\n"
      "      " +
      Joined(names, "|") +
      ") command=${COMP_WORDS[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $prev in\n" +
      BashValueCases(globals, "    ") +
      "  esac\n"
      "  local opts=" +
      Quoted(Joined(NamesOf(globals))) +
      " args=\n"
      "  case $command in\n"
      "    '') args=" +
      Quoted(Joined(names)) + " ;;\n";
  for (const CommandDoc& c : commands) {
    // The value arms sit inside the command's own arm, so two commands may give the same option
    // name different values.
    out += "    " + c.name + ")\n      case $prev in\n" + BashValueCases(c.options, "        ") +
           "      esac\n";
    for (const OptionDoc& o : c.options) {
      // args is still empty when a command was found, and the words are added without a leading
      // space, so this suits one positional with a word list per command.
      if (o.positional && o.kind == ValueKind::kWords) {
        out += "      args+=" + Quoted(Joined(o.words)) + "\n";
      }
    }
    // The space inside the quotes parts the command's options from the global ones that opts
    // already holds.
    out += "      opts+=\" " + Joined(NamesOf(c.options)) + "\" ;;\n";
  }
  out +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then args=$opts; fi\n"
      "  COMPREPLY=($(compgen -W \"$args\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _vqlog vqlog\n";
  return out;
}

// An option's description as zsh shows it in brackets.
std::string ZshDescription(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Brackets enclose the description in an _arguments spec and colons part its fields, so both
    // need a backslash, as does the backslash itself: "a: b" becomes "a\: b".
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The last field of an _arguments spec, which tells zsh how to complete the value. A single space
// stands for a value that is required but has no matches to list.
std::string ZshAction(const OptionDoc& o) {
  switch (o.kind) {
    case ValueKind::kWords:
      return "(" + Joined(o.words) + ")";
    case ValueKind::kFile:
      return "_files";
    case ValueKind::kFolder:
      return "_files -/";
    default:
      return " ";
  }
}

// Writes one quoted spec per line. Positionals are numbered from 1 in the order given, such as
// '1:GUID: ', and do not count the named options between them. Each name of an option gets a spec
// of its own, and a flag's ends after the bracket, since a colon would make zsh expect a value.
std::string ZshArguments(const std::vector<OptionDoc>& options, const std::string& indent) {
  std::string out;
  int position = 0;
  for (const OptionDoc& o : options) {
    if (o.positional) {
      std::string value = ZshDescription(o.value);
      out += indent + Quoted(std::to_string(++position) + ":" + value + ":" + ZshAction(o)) + "\n";
      continue;
    }
    for (const std::string& name : o.names) {
      std::string argument = name + "[" + ZshDescription(o.description) + "]";
      if (!o.value.empty()) argument += ":" + ZshDescription(o.value) + ":" + ZshAction(o);
      out += indent + Quoted(argument) + "\n";
    }
  }
  return out;
}

// The script completes in two stages: _arguments handles the global options and sets state to
// command or argument, and the case then offers the commands or the chosen command's arguments.
// The #compdef line has to stay first, as zsh's completion system reads it there.
std::string Zsh(const std::vector<OptionDoc>& globals, const std::vector<CommandDoc>& commands) {
  std::string out =
      "#compdef vqlog\n"
      "# zsh completion of vqlog, written by vqlog completion zsh\n"
      "_vqlog() {\n"
      "  local curcontext=$curcontext state line\n"
      "  local -a globals vqlog_commands command_args\n"
      "  globals=(\n" +
      ZshArguments(globals, "    ") +
      "  )\n"
      "  vqlog_commands=(\n";
  for (const CommandDoc& c : commands) {
    out += "    " + Quoted(c.name + ":" + ZshDescription(c.summary)) + "\n";
  }
  out +=
      "  )\n"
      "  _arguments -C $globals '1:command:->command' '*::argument:->argument'\n"
      "  case $state in\n"
      "    command) _describe -t commands 'vqlog command' vqlog_commands ;;\n"
      "    argument)\n"
      "      case $line[1] in\n";
  for (const CommandDoc& c : commands) {
    // The global options are passed again along with the command's, so they complete after the
    // command too. The arrays need no quotes, because zsh does not split an unquoted expansion at
    // spaces.
    out += "        " + c.name + ")\n          command_args=(\n" +
           ZshArguments(c.options, "            ") +
           "          )\n          _arguments $globals $command_args ;;\n";
  }
  // The closing call is needed because zsh autoloads the file as the completion function: its
  // first run defines _vqlog and must also complete.
  out +=
      "      esac ;;\n"
      "  esac\n"
      "}\n"
      "_vqlog \"$@\"\n";
  return out;
}

// Writes one complete command per option, with condition put in as ready text: empty for the
// global options, " -n ..." for those of a command.
std::string FishLines(const std::vector<OptionDoc>& options, const std::string& condition) {
  std::string out;
  for (const OptionDoc& o : options) {
    std::string line = "complete -c vqlog" + condition;
    if (o.positional) {
      // Other positionals have no fixed words to suggest, so no line is written for them.
      if (o.kind != ValueKind::kWords) continue;
      out += line + " -x -a " + Quoted(Joined(o.words)) + " -d " + Quoted(o.description) + "\n";
      continue;
    }
    for (const std::string& name : o.names) {
      // A name of two characters is a dash and a letter: "-f" gives -s f, and "--follow" gives -l
      // follow. Both go on the same line, so fish treats them as one option.
      line += name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2);
    }
    switch (o.kind) {
      case ValueKind::kWords:
        line += " -x -a " + Quoted(Joined(o.words));
        break;
      case ValueKind::kFile:
        // -F brings back the file names that the script's opening "complete -c vqlog -f" turns
        // off. The -x of the other kinds requires a value and keeps files out.
        line += " -r -F";
        break;
      case ValueKind::kFolder:
        line += " -x -a '(__fish_complete_directories)'";
        break;
      case ValueKind::kText:
        line += " -x";
        break;
      case ValueKind::kNone:
        break;
    }
    out += line + " -d " + Quoted(o.description) + "\n";
  }
  return out;
}

// Global options carry no condition and are offered throughout. The command names are offered
// until one has been typed, and a command's options once it has been seen.
std::string Fish(const std::vector<OptionDoc>& globals, const std::vector<CommandDoc>& commands) {
  std::vector<std::string> names;
  for (const CommandDoc& c : commands) names.push_back(c.name);
  std::string out =
      "# fish completion of vqlog, written by vqlog completion fish\n"
      "complete -c vqlog -f\n" +
      FishLines(globals, "");
  for (const CommandDoc& c : commands) {
    out += "complete -c vqlog -n __fish_use_subcommand -a " + c.name + " -d " + Quoted(c.summary) +
           "\n";
  }
  for (const CommandDoc& c : commands) {
    // Quoted because the condition is two words, the test and the command name, and must reach -n
    // as one argument.
    out += FishLines(c.options, " -n " + Quoted("__fish_seen_subcommand_from " + c.name));
  }
  return out;
}

}  // namespace

// Built on the first call and returned by reference, valid until the program ends. The order
// counts: an entry that starts with "..." continues the one before it. No description may be
// empty, since ManualPage replaces its last character.
const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = {
      {"vqlog sessions --pc KASSE-03 --since -7d", "who supported this PC last week"},
      {"vqlog search update.msi --log trans", "which sessions moved this file"},
      {"vqlog sessions --grep update.msi --log trans", "... who moved it, where and when"},
      {"vqlog sessions --ip 10.20.30.0/24 --since '2 days ago'", "the sessions of a subnet"},
      {"vqlog show 8a6fbaa6", "what happened in this session, in order"},
      {"vqlog show 8A6FBAA6 -f", "... and what happens next, until it ends"},
      {"vqlog export --since 2024-05-01 --until 2024-05-31 --out may.jsonl", "a month in one call"},
      {"vqlog sessions --owner alice --finished -n 20 -r", "an operator's last 20 sessions"},
      {"vqlog search --regex 'error 0x[0-9a-f]{8}' -i --since yesterday",
       "an error code in the records since yesterday"},
      {"vqlog clear --older-than 90 --dry-run", "what retention would clear"},
  };
  return examples;
}

// Puts the page together from top to bottom. Each piece ends in a newline, since a roff request is
// recognised only at the start of a line.
std::string ManualPage(const CLI::App& app, const std::string& version) {
  std::vector<CommandDoc> commands = CommandsOf(app);
  std::string page = ".TH VQLOG 1 \"\" \"DEVezIva " + Roff(version) +
                     "\" \"User Commands\"\n"
                     ".SH NAME\n"
                     "vqlog \\- read the session logs that the DEVezIva library keeps\n"
                     ".SH SYNOPSIS\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    const CommandDoc& c = commands[i];
    page += std::string(i > 0 ? ".br\n" : "") + ".B vqlog\n.RI [ OPTIONS ]\n.B " + c.name + "\n";
    for (const OptionDoc& o : c.options) {
      if (o.positional) page += ".I " + Roff(o.value) + "\n";
    }
    // A command whose sole named option is --help gets no OPTIONS in its synopsis, in line with
    // OptionItems, which leaves that option out of the command's list.
    bool options = std::any_of(c.options.begin(), c.options.end(), [](const OptionDoc& o) {
      return !o.positional && o.names.back() != "--help";
    });
    // .RI sets its arguments in roman and italic by turns and joins them without spaces. The
    // escaped space keeps the name and OPTIONS in one argument, giving [show OPTIONS].
    if (options) page += ".RI [ " + Roff(c.name) + "\\ OPTIONS ]\n";
  }
  page += ".SH DESCRIPTION\n";
  page += kDescription;
  page += ".SH OPTIONS\nThese options are taken before or after the command.\n";
  // true keeps --help in this list, the one place where the page describes it; the lists of the
  // commands below pass false.
  page += OptionItems(OptionsOf(app), true);
  page += ".SH COMMANDS\n";
  for (const CommandDoc& c : commands) {
    page += ".SS " + Roff(c.name) + "\n" + Roff(Sentence(c.summary)) + "\n" +
            OptionItems(c.options, false);
  }
  page += ".SH EXAMPLES\n";
  for (const Example& e : Examples()) {
    std::string what = Sentence(e.what);
    // Sentence has just made sure of a final full stop, which becomes a colon that leads to the
    // command: "what retention would clear" ends up as "What retention would clear:".
    what.back() = ':';
    // .nf turns off filling, so the command is not rewrapped with other text, and .RS and .RE
    // indent it.
    page += ".PP\n" + Roff(what) + "\n.RS\n.nf\n" + Roff(e.command) + "\n.fi\n.RE\n";
  }
  page += kTrailer;
  return page;
}

// The shell names that Completion has a writer for. A name added here also needs a branch there,
// or it would get the fish script.
const std::vector<std::string>& CompletionShells() {
  static const std::vector<std::string> shells = {"bash", "zsh", "fish"};
  return shells;
}

// Any name other than bash or zsh yields the fish script and no error, so a caller has to check
// the name against CompletionShells() first.
std::string Completion(const CLI::App& app, const std::string& shell) {
  std::vector<OptionDoc> globals = OptionsOf(app);
  std::vector<CommandDoc> commands = CommandsOf(app);
  if (shell == "bash") return Bash(globals, commands);
  if (shell == "zsh") return Zsh(globals, commands);
  return Fish(globals, commands);
}

}  // namespace vqlog::cli
