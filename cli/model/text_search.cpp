#include "model/text_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/session_guid.h"
#include "commands/command.h"
#include "host/host.h"
#include "model/records.h"
#include "records/session_logs.h"

namespace vqlog::cli {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where needle (in lower case with ignore_case) begins in text, or npos.
size_t FindIn(std::string_view text, std::string_view needle, bool ignore_case, size_t from = 0) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (!ignore_case) return text.find(needle, from);
  char first = needle[0];
  char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (text[at] != first && text[at] != upper) continue;
    size_t k = 1;
    while (k < needle.size() && Lower(text[at + k]) == needle[k]) ++k;
    if (k == needle.size()) return at;
  }
  return std::string_view::npos;
}

// Whether the logs' encoding gives every printable ASCII character as
// itself, so that a decoded ASCII text lies in the raw bytes too.
bool AsciiPassesThrough() {
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  return SystemTextToUtf8(ascii) == ascii;
}

// The longest text that every match of an ECMAScript expression holds,
// found without a parse: a run of plain characters outside any group,
// bracket or alternative; empty when there is none.
std::string RequiredLiteral(const std::string& pattern) {
  if (pattern.find('|') != std::string::npos) return "";
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  int depth = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    bool optional = next == '?' || next == '*' || next == '{';
    if (c == '\\') {
      // An escaped punctuation character is itself; \d, \b, \x41 and the like
      // end the run.
      if (next != '\0' && std::strchr("\\^$.|?*+()[]{}/-", next) != nullptr && depth == 0) {
        char after = i + 2 < pattern.size() ? pattern[i + 2] : '\0';
        if (after == '?' || after == '*' || after == '{') {
          end_run();
        } else {
          run += next;
          if (after == '+') end_run();
        }
      } else {
        end_run();
      }
      ++i;
      continue;
    }
    if (c == '[') {
      end_run();
      size_t k = i + 1;
      if (k < pattern.size() && pattern[k] == '^') ++k;
      if (k < pattern.size() && pattern[k] == ']') ++k;
      while (k < pattern.size() && pattern[k] != ']') k += pattern[k] == '\\' ? 2 : 1;
      i = k;
      continue;
    }
    if (c == '(') {
      end_run();
      ++depth;
      continue;
    }
    if (c == ')') {
      end_run();
      --depth;
      continue;
    }
    if (std::strchr("^$.?*+{}", c) != nullptr || depth > 0 || optional) {
      end_run();
      continue;
    }
    run += c;
    if (next == '+') end_run();
  }
  end_run();
  return IsAscii(best) ? best : "";
}

}  // namespace

TextMatcher::TextMatcher(const std::string& pattern, bool regex, bool ignore_case)
    : pattern_(pattern), ignore_case_(ignore_case) {
  bool passes = AsciiPassesThrough();
  if (regex) {
    try {
      auto flags = std::regex::ECMAScript | std::regex::optimize;
      if (ignore_case) flags |= std::regex::icase;
      expression_.emplace(pattern, flags);
    } catch (const std::regex_error&) {
      throw Failure(kExitUsage, "--regex: not a regular expression: " + pattern);
    }
    literal_ = passes ? RequiredLiteral(pattern) : "";
    if (ignore_case) literal_ = LowerText(literal_);
    PrepareRaw();
    return;
  }
  needle_ = ignore_case ? LowerText(pattern) : pattern;
  ascii_ = passes && IsAscii(needle_);
  PrepareRaw();
}

void TextMatcher::PrepareRaw() {
  key_ = expression_ ? literal_ : needle_;
  size_t m = key_.size();
  for (size_t& shift : shift_) shift = m == 0 ? 1 : m;
  for (size_t i = 0; i + 1 < m; ++i) {
    auto c = static_cast<unsigned char>(key_[i]);
    shift_[c] = m - 1 - i;
    // The upper-case letter moves as its lower case: the key is lower case.
    if (ignore_case_ && c >= 'a' && c <= 'z') shift_[c - 'a' + 'A'] = m - 1 - i;
  }
  // How common a byte is in the records' texts: letters and spaces most,
  // then digits (every time stamp has twelve), then the rest.
  auto commonness = [](unsigned char c) {
    if (c == ' ' || (c >= 'a' && c <= 'z')) return 4;
    if (c >= 'A' && c <= 'Z') return 3;
    if (c >= '0' && c <= '9') return 2;
    return 1;
  };
  rare_ = std::string::npos;
  for (size_t i = 0; i < m; ++i) {
    auto c = static_cast<unsigned char>(key_[i]);
    if (ignore_case_ && c >= 'a' && c <= 'z') continue;
    if (rare_ == std::string::npos ||
        commonness(c) < commonness(static_cast<unsigned char>(key_[rare_]))) {
      rare_ = i;
    }
  }
}

size_t TextMatcher::NextRaw(std::string_view raw, size_t from) const {
  const size_t m = key_.size();
  if (m == 0) return from <= raw.size() ? from : std::string_view::npos;
  const auto* text = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  const unsigned char last = key[m - 1];
  const size_t n = raw.size();
  if (rare_ != std::string::npos) {
    // The rare byte found by memchr, the rest compared where it is.
    const unsigned char rare = key[rare_];
    for (size_t at = from; at + m <= n;) {
      const void* hit = std::memchr(text + at + rare_, rare, n - m + 1 - at);
      if (hit == nullptr) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - text) - rare_;
      size_t k = 0;
      if (ignore_case_) {
        while (k < m &&
               static_cast<unsigned char>(Lower(static_cast<char>(text[at + k]))) == key[k]) {
          ++k;
        }
      } else {
        while (k < m && text[at + k] == key[k]) ++k;
      }
      if (k == m) return at;
      ++at;
    }
    return std::string_view::npos;
  }
  for (size_t at = from; at + m <= n;) {
    unsigned char c = text[at + m - 1];
    if ((ignore_case_ ? static_cast<unsigned char>(Lower(static_cast<char>(c))) : c) == last) {
      size_t k = 0;
      if (ignore_case_) {
        while (k + 1 < m &&
               static_cast<unsigned char>(Lower(static_cast<char>(text[at + k]))) == key[k]) {
          ++k;
        }
      } else {
        while (k + 1 < m && text[at + k] == key[k]) ++k;
      }
      if (k + 1 == m) return at;
    }
    at += shift_[c];
  }
  return std::string_view::npos;
}

bool TextMatcher::MayMatch(std::string_view raw) const {
  if (expression_) {
    return literal_.empty() || FindIn(raw, literal_, ignore_case_) != std::string_view::npos;
  }
  return !ascii_ || FindIn(raw, needle_, ignore_case_) != std::string_view::npos;
}

bool TextMatcher::Matches(std::string_view text) const {
  if (expression_) return std::regex_search(text.begin(), text.end(), *expression_);
  return FindIn(text, needle_, ignore_case_) != std::string_view::npos;
}

std::vector<std::pair<size_t, size_t>> TextMatcher::Find(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> found;
  if (expression_) {
    for (auto it = std::cregex_iterator(text.data(), text.data() + text.size(), *expression_);
         it != std::cregex_iterator(); ++it) {
      size_t begin = static_cast<size_t>(it->position(0));
      size_t length = static_cast<size_t>(it->length(0));
      if (length > 0) found.emplace_back(begin, begin + length);
    }
    return found;
  }
  if (needle_.empty()) return found;
  for (size_t at = 0; (at = FindIn(text, needle_, ignore_case_, at)) != std::string_view::npos;
       at += needle_.size()) {
    found.emplace_back(at, at + needle_.size());
  }
  return found;
}

namespace {

// The text that a search matches: what follows the time stamp.
std::string_view SearchedText(const Record& r) {
  std::string stamp, iso;
  std::string_view rest;
  return SplitStamp(r, &stamp, &iso, &rest) ? rest : std::string_view(r.bytes);
}

}  // namespace

namespace {

std::string_view UpToZero(std::string_view text) {
  const void* zero = std::memchr(text.data(), 0, text.size());
  return zero == nullptr ? text : text.substr(0, static_cast<const char*>(zero) - text.data());
}

// The record that a playback delivers of a whole record, as Logs copies it
// out: a block's bytes, else the text up to its first zero byte.
Record RecordOf(int type, const records::WholeRecord& whole, int year) {
  Record r;
  r.type = type;
  r.value = whole.value;
  r.year = year;
  r.bytes.assign(type == LOG_SYSTEM ? whole.text : UpToZero(whole.text));
  return r;
}

// What the record's length field holds when it is sound (Logs' measure of
// damage): a block's size, a consultation text up to its first zero byte,
// a stamped text with its zero.
uint64_t SoundLengthOf(int type, const records::WholeRecord& whole) {
  if (type == LOG_SYSTEM) return static_cast<uint32_t>(whole.value);
  if (type == LOG_CONSULT) return UpToZero(whole.text).size();
  return whole.text.size() + 1;  // a whole stamped record's only zero is its last byte
}

}  // namespace

SessionScan ScanSession(Logs& logs, const Session& session, const std::vector<int>& types,
                        const TextMatcher& matcher, const platform::Folder* log_folder) {
  SessionScan scan;
  const std::string& folder = logs.folder();
  records::SessionLogs opened;
  bool open = IsUsableSessionGuid(session.guid.c_str(), folder) &&
              (log_folder != nullptr ? opened.Open(*log_folder, session.guid)
                                     : opened.Open(folder, session.guid));
  const int year = StampYear(session);
  std::vector<records::WholeRecord> whole;
  std::vector<uint64_t> sound;
  for (int type : types) {
    auto log = static_cast<uint16_t>(type);
    std::string_view bytes;
    auto result = open ? opened.Read(log, &bytes) : records::SessionLogs::Result::kRefused;
    if (result == records::SessionLogs::Result::kMissing) continue;
    if (result == records::SessionLogs::Result::kRefused) {
      // Nothing to read: missing, or refused as the library refuses it.
      LogRead read;
      read.error = UnreadableLog(folder, session.guid, type);
      if (!read.error.empty()) scan.problems.push_back(std::move(read));
      continue;
    }
    whole.clear();
    sound.clear();
    records::WholeRecords walk(records::FormatOf(log),
                               reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (records::WholeRecord r; walk.Next(&r);) {
      whole.push_back(r);
      sound.push_back(SoundLengthOf(type, r));
    }
    auto take = [&](size_t k) {
      Record r = RecordOf(type, whole[k], year);
      if (matcher.MayMatch(r.bytes) && matcher.MayMatch(SearchedText(r))) {
        scan.candidates.push_back(Hit{std::move(r), k + 1});
      }
    };
    if (matcher.RulesOutRaw()) {
      // Only the records where the raw bytes hold the text are looked at.
      size_t k = 0;
      for (size_t at = matcher.NextRaw(bytes, 0); at != std::string_view::npos;) {
        while (k < whole.size() && whole[k].offset + whole[k].size <= at) ++k;
        if (k == whole.size()) break;
        if (whole[k].offset <= at) {
          take(k);
          at = whole[k].offset + whole[k].size;
          ++k;
        } else {
          at = whole[k].offset;  // damaged bytes between records: none is there
        }
        at = matcher.NextRaw(bytes, at);
      }
    } else {
      for (size_t k = 0; k < whole.size(); ++k) take(k);
    }
    LogRead read;
    read.warnings = DamageIn(
        bytes, logs.SessionFolder(session.guid) + kPathSeparator + LogFileName(type), type, sound);
    if (!read.warnings.empty()) scan.problems.push_back(std::move(read));
  }
  return scan;
}

std::vector<Hit> Confirm(SessionScan&& scan, const TextMatcher& matcher, bool first_only,
                         std::FILE* err, bool* failed) {
  for (const LogRead& read : scan.problems) ReportRead(err, read, failed);
  std::vector<Hit> hits;
  for (Hit& hit : scan.candidates) {
    if (!matcher.Matches(SystemTextToUtf8(SearchedText(hit.record)))) continue;
    hits.push_back(std::move(hit));
    if (first_only) break;
  }
  return hits;
}

std::vector<Hit> MatchingRecords(Logs& logs, const Session& session, const std::vector<int>& types,
                                 const TextMatcher& matcher, bool first_only, std::FILE* err,
                                 bool* failed) {
  if (!first_only)
    return Confirm(ScanSession(logs, session, types, matcher), matcher, false, err, failed);
  for (int type : types) {
    std::vector<Hit> hits =
        Confirm(ScanSession(logs, session, {type}, matcher), matcher, true, err, failed);
    if (!hits.empty()) return hits;
  }
  return {};
}

std::vector<int> SearchedTypes(const std::vector<std::string>& logs) {
  std::vector<int> types = SelectedTypes(logs);
  if (types.empty()) types = {LOG_CONSULT, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};
  return types;
}

}  // namespace vqlog::cli
