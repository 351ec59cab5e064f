// What search and sessions --grep look for in the records' texts: a text,
// in any ASCII case with ignore_case, or an ECMAScript regular expression.
#ifndef DEVEZIVA_CLI_MODEL_TEXT_SEARCH_H_
#define DEVEZIVA_CLI_MODEL_TEXT_SEARCH_H_

#include <cstddef>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/logs.h"
#include "platform/platform.h"

namespace vqlog::cli {

class TextMatcher {
 public:
  // Throws Failure (usage) for a regular expression that is none.
  TextMatcher(const std::string& pattern, bool regex, bool ignore_case);

  // Whether a text in the system's encoding may hold a match: false only
  // when its decoded text cannot, so that most texts are never decoded. A
  // text or expression beyond ASCII always may.
  bool MayMatch(std::string_view raw) const;

  // Whether MayMatch rules out every raw text that lacks what NextRaw finds,
  // so that a log's bytes need be looked at only where NextRaw points.
  bool RulesOutRaw() const { return expression_ ? !literal_.empty() : ascii_; }

  // Where, from from on, raw bytes next hold what MayMatch looks for, or
  // npos. REQUIRES: RulesOutRaw().
  size_t NextRaw(std::string_view raw, size_t from) const;

  // Whether a UTF-8 text holds a match.
  bool Matches(std::string_view text) const;

  // The matches in a UTF-8 text, [begin, end) byte ranges in order, none
  // empty and none overlapping.
  std::vector<std::pair<size_t, size_t>> Find(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

  // A text that every match holds (in lower case with ignore_case), or
  // empty: what a store may look for before Matches decides.
  const std::string& required() const { return expression_ ? literal_ : needle_; }

 private:
  void PrepareRaw();

  std::string pattern_;
  std::string needle_;  // the text, in lower case with ignore_case
  bool ignore_case_ = false;
  bool ascii_ = false;   // needle_ is ASCII: the raw bytes can rule a text out
  std::string literal_;  // a text that every match of the expression holds, or empty
  std::optional<std::regex> expression_;
  // What NextRaw looks for (needle_ or literal_) and how far each byte of the
  // text lets the look move on (Horspool's table, over lower case with
  // ignore_case).
  std::string key_;
  size_t shift_[256] = {};
  // The byte of key_ least likely in a text, looked for with memchr where
  // it has one form (not a letter with ignore_case), and its place; npos
  // for none.
  size_t rare_ = std::string::npos;
};

// One record that matched, with its place in its log (1 for the first).
struct Hit {
  Record record;
  size_t seq = 0;
};

// What one session's logs of types hold that may match: the records whose
// raw text MayMatch, and the reads' errors and warnings. Nothing is decoded,
// so that reading threads share no state. The logs are read as the library's
// playback reads them, the same records and the same errors and warnings as
// Logs::ReadLog gives, but through one handle of the session folder, each
// file in one read, and only the records where the raw bytes may match are
// copied out.
struct SessionScan {
  std::vector<Hit> candidates;
  std::vector<LogRead> problems;  // the reads with an error or warnings, their records dropped
};
// With log_folder, the session folder is opened in that handle of
// logs.folder(), which a command that reads many sessions opens once.
SessionScan ScanSession(Logs& logs, const Session& session, const std::vector<int>& types,
                        const TextMatcher& matcher, const platform::Folder* log_folder = nullptr);

// The candidates of a scan that match, decoded; with first_only, at most the
// first. Its reads' errors and warnings go to err; *failed is set on an error.
std::vector<Hit> Confirm(SessionScan&& scan, const TextMatcher& matcher, bool first_only,
                         std::FILE* err, bool* failed);

// The records of a session's logs of types (in that order, each in file
// order) whose text after its time stamp matches; with first_only, at most
// the first (the logs after it are not read). A read's error and warnings
// go to err, and *failed is set on an error. The raw bytes rule most records
// out: only the rest is decoded.
std::vector<Hit> MatchingRecords(Logs& logs, const Session& session, const std::vector<int>& types,
                                 const TextMatcher& matcher, bool first_only, std::FILE* err,
                                 bool* failed);

// The logs that search and sessions --grep read by default: all but the
// system blocks.
std::vector<int> SearchedTypes(const std::vector<std::string>& logs);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_TEXT_SEARCH_H_
