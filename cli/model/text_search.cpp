#include "model/text_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands/command.h"
#include "host/host.h"
#include "model/records.h"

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
    return;
  }
  needle_ = ignore_case ? LowerText(pattern) : pattern;
  ascii_ = passes && IsAscii(needle_);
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

SessionScan ScanSession(Logs& logs, const Session& session, const std::vector<int>& types,
                        const TextMatcher& matcher) {
  SessionScan scan;
  for (int type : types) {
    LogRead read = logs.ReadLog(session.guid, type, StampYear(session));
    for (size_t k = 0; k < read.records.size(); ++k) {
      Record& r = read.records[k];
      if (matcher.MayMatch(r.bytes) && matcher.MayMatch(SearchedText(r))) {
        scan.candidates.push_back(Hit{std::move(r), k + 1});
      }
    }
    if (!read.error.empty() || !read.warnings.empty()) {
      read.records.clear();
      scan.problems.push_back(std::move(read));
    }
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
