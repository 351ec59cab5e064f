// The texts that stress_writer writes and stress_test checks.
#ifndef DEVEZIVA_TESTS_STRESS_TEXT_H_
#define DEVEZIVA_TESTS_STRESS_TEXT_H_

#include <string>

// The text of large record n of writer prefix: its name and number, then a
// filler that depends on both, 40 to 65 KB long in all.
inline std::string LargeText(const std::string& prefix, long n) {
  std::string text = prefix + " " + std::to_string(n) + " ";
  size_t size = 40000 + static_cast<size_t>((n * 7919) % 25000);
  for (size_t i = text.size(); i < size; ++i) text.push_back(static_cast<char>('a' + (i + n) % 26));
  return text;
}

// The texts of every session that the "finishes" writer starts.
inline constexpr char kStressOwner[] = "owner";
inline constexpr char kStressAgentPc[] = "PC-1";
inline constexpr char kStressAgentIp[] = "192.0.2.1";
inline constexpr char kStressAgentOs[] = "Windows 11";
inline constexpr char kStressRemoteMode[] = "control";
inline constexpr char kStressRemoteType[] = "support";

#endif  // DEVEZIVA_TESTS_STRESS_TEXT_H_
