// vqlog search and sessions beside grep and ripgrep over the same folder, in
// one run, each with its goal met or missed and vqlog's peak memory.
#ifndef DEVEZIVA_BENCH_SEARCH_ROWS_H_
#define DEVEZIVA_BENCH_SEARCH_ROWS_H_

#include <string>

// vqlog: the command line up to the command ("vqlog --no-pager --root 'R' ");
// folder: R/VQLog; needle: a text that a few records hold; pattern: an
// ECMAScript expression that matches it. False when a command failed.
bool SearchRows(const std::string& vqlog, const std::string& folder, const std::string& needle,
                const std::string& pattern);

// vqlog sessions over an index of `sessions` sessions (folder: its VQLog)
// beside grep -c '^\[' over it; the goal: under 2 s at 1,000,000. False when
// a command failed.
bool IndexRows(const std::string& vqlog, const std::string& folder, int sessions);

#endif  // DEVEZIVA_BENCH_SEARCH_ROWS_H_
