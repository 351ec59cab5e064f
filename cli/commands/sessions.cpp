// vqlog sessions: one line per session, a table, JSON Lines or a format of
// one's own; with --grep only the sessions whose records match.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/command.h"
#include "host/host.h"
#include "model/guids.h"
#include "model/text_search.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/json_writer.h"
#include "output/terminal.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

// Records held before they are written: in memory up to kSpoolMemory
// bytes, the rest in a file of a temporary folder of its own, so that what
// is held costs a bounded amount of memory however much it is.
class Spool {
 public:
  static constexpr size_t kSpoolMemory = 4 << 20;

  Spool() = default;
  ~Spool() {
    if (file_ != nullptr) std::fclose(file_);
    if (!folder_.empty()) RemoveTree(folder_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Begins a record: its bytes are appended to the string returned, and End
  // closes it. False from End when the file cannot be made or written.
  std::string* Begin() {
    begun_ = buffer_.size();
    buffer_.append(sizeof(uint32_t), '\0');
    return &buffer_;
  }
  bool End() {
    auto size = static_cast<uint32_t>(buffer_.size() - begun_ - sizeof(uint32_t));
    std::memcpy(&buffer_[begun_], &size, sizeof size);
    return buffer_.size() < kSpoolMemory || Drain();
  }

  // Hands each record to take in order, until take returns false. False when
  // the file cannot be read back.
  template <typename Take>
  bool Replay(Take take) {
    if (file_ == nullptr) {
      Records(buffer_.data(), buffer_.size(), take);
      return true;
    }
    if (!Drain() || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::string piece(kSpoolMemory, '\0');
    size_t have = 0;  // bytes in piece; those of a record not yet whole wait for more
    for (;;) {
      if (have == piece.size()) piece.resize(2 * piece.size());  // a record larger than a piece
      size_t got = std::fread(&piece[have], 1, piece.size() - have, file_);
      if (got == 0) return std::ferror(file_) == 0;
      have += got;
      size_t used = 0;
      if (!Records(piece.data(), have, take, &used)) return true;
      have -= used;
      std::memmove(&piece[0], piece.data() + used, have);
    }
  }

 private:
  // The whole records of bytes to take; *used: the bytes they took. False
  // once take returns false.
  template <typename Take>
  static bool Records(const char* bytes, size_t size, Take& take, size_t* used = nullptr) {
    size_t at = 0;
    uint32_t length;
    for (; at + sizeof length <= size; at += sizeof length + length) {
      std::memcpy(&length, bytes + at, sizeof length);
      if (size - at - sizeof length < length) break;
      if (!take(std::string_view(bytes + at + sizeof length, length))) return false;
    }
    if (used != nullptr) *used = at;
    return true;
  }

  bool Drain() {
    if (file_ == nullptr) {
      folder_ = MakeTemporaryFolder();
      if (folder_.empty()) return false;
      file_ = OpenFile(folder_ + kPathSeparator + "held", "w+b");
      if (file_ == nullptr) return false;
    }
    bool written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    buffer_.clear();
    return written;
  }

  std::string buffer_;
  size_t begun_ = 0;
  std::string folder_;
  std::FILE* file_ = nullptr;
};

// A session packed into a spool's record, and back.
void Pack(const Session& s, std::string* out) {
  auto number = [out](int64_t value) { out->append(reinterpret_cast<const char*>(&value), 8); };
  auto text = [out](const std::string& value) {
    auto size = static_cast<uint32_t>(value.size());
    out->append(reinterpret_cast<const char*>(&size), sizeof size).append(value);
  };
  number(s.start_time);
  number(s.finish_time);
  out->push_back(s.step_trace ? '1' : '0');
  for (const std::string* t : {&s.guid, &s.owner_id, &s.agent_pc, &s.agent_ip, &s.agent_os,
                               &s.remote_mode, &s.remote_type}) {
    text(*t);
  }
}

void Unpack(std::string_view packed, Session* s) {
  auto number = [&packed] {
    int64_t value;
    std::memcpy(&value, packed.data(), 8);
    packed.remove_prefix(8);
    return value;
  };
  s->start_time = number();
  s->finish_time = number();
  s->step_trace = packed[0] == '1';
  packed.remove_prefix(1);
  for (std::string* t : {&s->guid, &s->owner_id, &s->agent_pc, &s->agent_ip, &s->agent_os,
                         &s->remote_mode, &s->remote_type}) {
    uint32_t size;
    std::memcpy(&size, packed.data(), sizeof size);
    t->assign(packed.data() + sizeof size, size);
    packed.remove_prefix(sizeof size + size);
  }
}

// A session as one JSON line, appended to out.
void AppendSessionJson(const SessionView& v, std::string* out) {
  JsonWriter line(out);
  line.Begin();
  WriteSessionFields(v, &line);
  line.End();
}

// One row of the table as FormatRow lays it out, from its cells with a zero
// byte between each two, appended to out.
void AppendRow(std::string_view cells, const std::vector<size_t>& widths, std::string* out) {
  for (size_t i = 0;; ++i) {
    size_t end = cells.find('\0');
    std::string_view cell = cells.substr(0, end);
    out->append(cell);
    if (end == std::string_view::npos) break;
    size_t width = DisplayWidth(cell);
    out->append(i < widths.size() && widths[i] > width ? widths[i] - width + 2 : 2, ' ');
    cells.remove_prefix(end + 1);
  }
  out->push_back('\n');
}

struct SessionsOptions {
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
  bool json = false;     // --json: JSON Lines instead of the table
  std::string columns;   // --columns: the table's columns, by name
  std::string format;    // --format: one line per session of this text
  std::vector<int> chosen;        // columns, parsed by Check
  std::string grep;               // --grep: only the sessions with a record that matches
  bool regex = false;             // --regex: grep is an ECMAScript regular expression
  bool ignore_case = false;       // -i
  std::vector<std::string> logs;  // --log: the logs that grep reads
};

class Sessions : public CommandRun {
 public:
  explicit Sessions(CLI::App* command) {
    AddFilterOptions(command, &options_.filters);
    command->add_flag("--json", options_.json, "JSON Lines");
    command
        ->add_option(
            "--columns", options_.columns,
            std::string("the table's columns, in this order (of ") + kSessionColumnNames + ")")
        ->option_text("NAME,...");
    command
        ->add_option("--format", options_.format,
                     "one line per session: {name} for a column, {short} for the short GUID, "
                     "\\t for a tab")
        ->option_text("TEXT");
    command->add_option("--grep", options_.grep, "only the sessions with a record that has TEXT")
        ->option_text("TEXT");
    command->add_flag("--regex", options_.regex,
                      "the --grep TEXT is an ECMAScript regular expression");
    command->add_flag("-i,--ignore-case", options_.ignore_case,
                      "--grep ignores the case of letters");
    command
        ->add_option("--log", options_.logs,
                     "--grep reads only these logs (default: all but system)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
    if (!options_.columns.empty()) options_.chosen = SessionColumnsOf(options_.columns);
    if (!options_.format.empty()) {
      if (options_.json || !options_.columns.empty()) {
        throw Failure(kExitUsage, "--format goes without --json and --columns");
      }
      CheckSessionFormat(options_.format);
    }
    bool grep_only = options_.regex || options_.ignore_case || !options_.logs.empty();
    if (options_.grep.empty() && grep_only) {
      throw Failure(kExitUsage, "--regex, -i and --log go with --grep TEXT");
    }
    if (!options_.grep.empty()) {
      TextMatcher check(options_.grep, options_.regex, options_.ignore_case);
    }
  }

  bool Pages() const override { return !options_.json; }

  int Run(const Context& context) override {
    if (options_.grep.empty() && (options_.json || OutputWidth() == 0) && Stream(context)) {
      return kExitDone;
    }
    std::vector<Session> sessions = SelectSessions(*context.logs, options_.filter);
    if (!options_.grep.empty()) sessions = Grep(*context.logs, std::move(sessions), context.err);
    // On a terminal, GUIDs as short as the whole index allows; {short} asks
    // for them anywhere.
    size_t width = OutputWidth();
    ShortGuids guids;
    if (ShortGuidsShown(width)) guids = ShortGuids(context.logs->Sessions(nullptr));
    int64_t now = Now();
    if (options_.format.empty() && !options_.json) {
      if (!sessions.empty()) {
        WriteText(context.out, SessionTable(ViewsOf(sessions, now), static_cast<int>(width),
                                            options_.chosen, guids));
      }
      return kExitDone;
    }
    for (const Session& s : sessions) Write(context.out, ViewOf(s, now), guids, nullptr);
    return kExitDone;
  }

 private:
  bool ShortGuidsShown(size_t width) const {
    return options_.format.empty() ? width > 0 && !options_.json
                                   : options_.format.find("{short}") != std::string::npos;
  }

  // One session as JSON, by --format, or as a row of the table of widths.
  void Write(std::FILE* out, const SessionView& v, const ShortGuids& guids,
             const std::vector<size_t>* widths) const {
    if (options_.json) {
      std::string line;
      AppendSessionJson(v, &line);
      WriteText(out, line);
    } else if (!options_.format.empty()) {
      WriteText(out, SessionLine(options_.format, v, guids) + "\n");
    } else {
      WriteText(out, FormatRow(SessionCells(v, options_.chosen, guids), *widths));
    }
  }

  // Piped output as the index is read, in bounded memory: with -n a ring of
  // the last N; else a first pass that finds the index in start order and
  // the table's widths, and a second that writes. False, having written
  // nothing, where the sessions must be held to be ordered (or where there
  // are none, for SelectSessions to say why).
  bool Stream(const Context& context) const {
    Logs& logs = *context.logs;
    const SessionFilter& filter = options_.filter;
    if (filter.none() || ShortGuidsShown(0)) return false;
    bool table = !options_.json && options_.format.empty();
    ShortGuids whole;
    int64_t now = Now();
    std::vector<size_t> widths;
    auto widen = [&](const std::vector<std::string>& cells) {
      widths.resize(std::max(widths.size(), cells.size()), 0);
      for (size_t i = 0; i < cells.size(); ++i) {
        widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
      }
    };
    auto header = [&] {
      std::vector<std::string> headings = SessionHeadings(options_.chosen);
      std::string line = FormatRow(headings, widths);
      line.pop_back();
      WriteText(context.out, Paint("1", line) + "\n");
    };
    if (filter.last()) {
      // The last N by (start, index order), as a stable sort would leave them.
      using Entry = std::pair<std::pair<int64_t, size_t>, Session>;
      auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
      std::vector<Entry> ring;  // a heap of the latest N, its earliest on top
      size_t seq = 0;
      size_t limit = static_cast<size_t>(*filter.last());
      logs.VisitSessions(filter.day_time(), [&](Session&& s) {
        if (!filter.Matches(s)) return;
        ring.emplace_back(std::make_pair(s.start_time, seq++), std::move(s));
        std::push_heap(ring.begin(), ring.end(), later);
        if (ring.size() > limit) {
          std::pop_heap(ring.begin(), ring.end(), later);
          ring.pop_back();
        }
      });
      if (ring.empty()) return false;
      std::sort(ring.begin(), ring.end(),
                [](const Entry& a, const Entry& b) { return a.first < b.first; });
      if (filter.reverse()) std::reverse(ring.begin(), ring.end());
      std::vector<SessionView> views;
      for (Entry& e : ring) views.push_back(ViewOf(e.second, now));
      if (table) {
        for (const SessionView& v : views) widen(SessionCells(v, options_.chosen, whole));
        widen(SessionHeadings(options_.chosen));
        header();
      }
      for (const SessionView& v : views) Write(context.out, v, whole, &widths);
      return true;
    }
    if (filter.reverse()) return false;
    // One listing: each session (for the table, its cells) is held in a
    // spool while the order is checked and the widths found, then written.
    Spool spool;
    bool ordered = true, held = true;
    size_t matched = 0;
    int64_t latest = 0;
    SessionView view;  // one view and one row of cells, refilled per session
    std::vector<std::string> cells;
    logs.VisitSessions(filter.day_time(), [&](Session&& s) {
      if (!ordered || !held || !filter.Matches(s)) return;
      if (matched++ > 0 && s.start_time < latest) ordered = false;
      latest = s.start_time;
      if (!ordered) return;
      std::string& record = *spool.Begin();
      if (table) {
        ViewOf(s, now, &view);
        SessionCells(view, options_.chosen, whole, &cells);
        widen(cells);
        for (size_t i = 0; i < cells.size(); ++i) {
          if (i > 0) record.push_back('\0');
          record += cells[i];
        }
      } else {
        Pack(s, &record);
      }
      held = spool.End();
    });
    if (!ordered || !held || matched == 0) return false;
    if (table) {
      widen(SessionHeadings(options_.chosen));
      header();
    }
    std::string text;
    Session s;
    bool replayed = spool.Replay([&](std::string_view record) {
      if (table) {
        AppendRow(record, widths, &text);
      } else {
        Unpack(record, &s);
        ViewOf(s, now, &view);
        if (options_.json) {
          AppendSessionJson(view, &text);
        } else {
          text += SessionLine(options_.format, view, whole);
          text.push_back('\n');
        }
      }
      if (text.size() < (1 << 16)) return true;
      std::fwrite(text.data(), 1, text.size(), context.out);
      text.clear();
      return std::ferror(context.out) == 0;
    });
    std::fwrite(text.data(), 1, text.size(), context.out);
    if (!replayed) throw Failure(kExitError, "cannot read back the sessions held for the table");
    return true;
  }

  // The sessions with a record that --grep matches, in their order.
  std::vector<Session> Grep(Logs& logs, std::vector<Session> sessions, std::FILE* err) const {
    TextMatcher matcher(options_.grep, options_.regex, options_.ignore_case);
    std::vector<int> types = SearchedTypes(options_.logs);
    bool failed = false;
    std::vector<Session> kept;
    for (Session& s : sessions) {
      if (!MatchingRecords(logs, s, types, matcher, true, err, &failed).empty()) {
        kept.push_back(std::move(s));
      }
    }
    if (kept.empty()) {
      throw Failure(kExitNothing, "no sessions have records that match " + options_.grep + " in " +
                                      logs.folder());
    }
    return kept;
  }

  SessionsOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddSessions(CLI::App* command) {
  return std::make_unique<Sessions>(command);
}

}  // namespace vqlog::cli
