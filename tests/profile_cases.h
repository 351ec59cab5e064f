// The table of profile cases (tests/data/profile-cases.tsv) and what both
// profile tests need to run it: the loader, a runner that performs one case
// through a set of profile functions on a fresh file, and the comparisons.
//
// The table's columns: id, title, initial_file, file, function, a1..a4, then
// the Windows outcome (expected_return, expected_buffer, expected_file_after),
// basis, wine8_agrees and Wine's outcome where it differs (wine8_return,
// wine8_buffer, wine8_file_after; "=" for the same), notes.
#ifndef DEVEZIVA_TESTS_PROFILE_CASES_H_
#define DEVEZIVA_TESTS_PROFILE_CASES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "profile/profile.h"
#include "support/support.h"

namespace vqlog::profile_cases {

// The bytes of a file; nullopt if there is none.
inline std::optional<std::string> ReadFileBytes(const std::string& path) {
  if (!test::Exists(path)) return std::nullopt;
  return test::ReadFile(path);
}

// The table's escapes: \r \n \t \\ \0 \xHH.
inline std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x':
        out.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

// Bytes in the table's escapes, for messages.
inline std::string Escape(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u >= 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Wine's columns shorten long texts to "<N escaped chars: HEAD ... TAIL>":
// N escaped characters, the middle a run of HEAD's last one.
inline std::string ExpandShortened(const std::string& text) {
  static const std::string kMarker = " escaped chars: ";
  static const std::string kGap = " ... ";
  size_t marker = text.find(kMarker);
  if (text.size() < 2 || text.front() != '<' || text.back() != '>' || marker == std::string::npos) {
    return text;
  }
  size_t length = std::stoul(text.substr(1, marker - 1));
  std::string body = text.substr(marker + kMarker.size());
  body.pop_back();
  size_t gap = body.find(kGap);
  std::string head = body.substr(0, gap);
  std::string tail = body.substr(gap + kGap.size());
  return head + std::string(length - head.size() - tail.size(), head.back()) + tail;
}

// What a call leaves behind, as the table writes it.
struct Outcome {
  std::string result;                 // decimal, or TRUE / FALSE
  std::optional<std::string> buffer;  // raw bytes; nullopt: not checked
  std::optional<std::string> file;    // bytes after; nullopt: no file
};

struct Case {
  std::string id;
  std::string error;                        // set when the table could not be read
  std::optional<std::string> initial_file;  // nullopt: no file
  bool missing_folder = false;              // the file's folder does not exist
  std::string function;
  std::optional<std::string> a1, a2, a3;  // nullopt: a null pointer
  std::string a4;
  Outcome expected;  // Windows
  Outcome wine;      // Wine 8
  bool wine_agrees = false;

  bool Utf16File() const { return initial_file && initial_file->compare(0, 2, "\xFF\xFE") == 0; }
};

// Prints only the id: some cases hold 70000-byte texts.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

// Rows where the engine departs from the Windows columns on purpose and does
// what Wine does; they are held to Wine's columns.
inline const std::map<std::string, std::string>& FollowsWine() {
  static const std::map<std::string, std::string> rows = {
      {"R43", "a UTF-8 mark at the start of a file is skipped when reading"},
      {"W19", "a UTF-8 mark at the start of a file is skipped when writing"},
      {"R50", "a value of 65536 characters is read whole, not wrapped"},
      {"R51", "a value of 65537 characters is read whole, not wrapped"},
      // The row cuts a list that fits with a byte to spare; the cut applies
      // only to lists that do not (B15, B19), as Wine also does at B18.
      {"B12", "a key list that fits with a byte to spare is written whole"},
  };
  return rows;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

inline std::optional<std::string> Argument(const std::string& field) {
  if (field == "<NULL>") return std::nullopt;
  return Unescape(field);
}

inline std::optional<std::string> FileColumn(const std::string& field) {
  if (field == "<none>") return std::nullopt;
  return Unescape(ExpandShortened(field));
}

inline std::optional<std::string> BufferColumn(const std::string& field) {
  if (field == "-" || field == "<any>") return std::nullopt;
  return Unescape(ExpandShortened(field));
}

// All rows of the table, or one row whose error says why there are none.
inline std::vector<Case> LoadCases() {
  std::string path = test::TestDataPath("profile-cases.tsv");
  std::optional<std::string> bytes = ReadFileBytes(path);
  Case broken;
  broken.id = "TableNotLoaded";
  if (!bytes) {
    broken.error = "cannot read " + path;
    return {broken};
  }
  std::vector<Case> cases;
  std::istringstream lines(*bytes);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 18) {
      broken.error = "row with " + std::to_string(f.size()) + " fields: " + line.substr(0, 40);
      return {broken};
    }
    Case c;
    c.id = f[0];
    c.initial_file = FileColumn(f[2]);
    c.missing_folder = f[3] == "<nodir>";
    c.function = f[4];
    c.a1 = Argument(f[5]);
    c.a2 = Argument(f[6]);
    c.a3 = Argument(f[7]);
    c.a4 = f[8];
    c.expected = {f[9], BufferColumn(f[10]), FileColumn(f[11])};
    c.wine_agrees = f[13] == "yes";
    c.wine.result = f[14] == "=" ? c.expected.result : f[14];
    c.wine.buffer = f[15] == "=" ? c.expected.buffer : BufferColumn(f[15]);
    c.wine.file = f[16] == "=" ? c.expected.file : FileColumn(f[16]);
    cases.push_back(std::move(c));
  }
  if (cases.empty()) {
    broken.error = path + " holds no rows";
    return {broken};
  }
  return cases;
}

// The five profile functions, as our engine declares them.
struct Functions {
  uint32_t (*get_int)(const char*, const char*, int32_t, const std::string&);
  uint32_t (*get_string)(const char*, const char*, const char*, char*, uint32_t,
                         const std::string&);
  uint32_t (*get_section_names)(char*, uint32_t, const std::string&);
  bool (*write_string)(const char*, const char*, const char*, const std::string&);
  bool (*write_section)(const char*, const char*, const std::string&);
};

inline const Functions kEngine = {&profile::GetInt, &profile::GetString, &profile::GetSectionNames,
                                  &profile::WriteString, &profile::WriteSection};

// Bytes 0xCC after the caller's buffer, to catch writes beyond it.
inline constexpr size_t kGuardBytes = 16;
inline constexpr char kUntouched = '\xCC';

// The table's texts are in code page 1252. A UTF-16 file meets the caller's
// texts through the platform's conversion, so for such a file our engine is
// given them in the library's own text (the same bytes where that is 1252).
inline std::string LibraryText(const std::string& cp1252) {
  static const char16_t k80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string wide;
  for (char c : cp1252) {
    auto u = static_cast<unsigned char>(c);
    wide.push_back(u >= 0x80 && u < 0xA0 ? k80To9F[u - 0x80] : char16_t{u});
  }
  return platform::WideToText(wide);
}

// Performs one row in folder through functions: creates its initial file,
// makes the call (with a buffer pre-filled with 0xCC) and collects the
// outcome. library_text: the caller's texts are converted for UTF-16 files
// (see LibraryText).
inline Outcome RunCase(const Case& c, const Functions& functions, const test::TempFolder& folder,
                       bool library_text) {
  std::string path =
      c.missing_folder ? folder / ("absent" + test::Sep() + "profile.ini") : folder / "profile.ini";
  if (c.initial_file) test::WriteFile(path, *c.initial_file);
  auto text = [&](const std::optional<std::string>& arg) -> std::optional<std::string> {
    if (!arg || !library_text || !c.Utf16File()) return arg;
    return LibraryText(*arg);
  };
  std::optional<std::string> a1 = text(c.a1), a2 = text(c.a2), a3 = text(c.a3);
  const char* p1 = a1 ? a1->c_str() : nullptr;
  const char* p2 = a2 ? a2->c_str() : nullptr;
  const char* p3 = a3 ? a3->c_str() : nullptr;
  Outcome out;
  if (c.function == "GetPrivateProfileIntA") {
    out.result = std::to_string(functions.get_int(p1, p2, std::stoi(*a3), path));
  } else if (c.function == "GetPrivateProfileStringA" ||
             c.function == "GetPrivateProfileSectionNamesA") {
    auto size = static_cast<uint32_t>(std::stoul(c.a4));
    std::string buffer(size + kGuardBytes, kUntouched);
    uint32_t result = c.function == "GetPrivateProfileStringA"
                          ? functions.get_string(p1, p2, p3, buffer.data(), size, path)
                          : functions.get_section_names(buffer.data(), size, path);
    out.result = std::to_string(result);
    out.buffer = buffer;
  } else if (c.function == "WritePrivateProfileStringA") {
    out.result = functions.write_string(p1, p2, p3, path) ? "TRUE" : "FALSE";
  } else if (c.function == "WritePrivateProfileSectionA") {
    out.result = functions.write_section(p1, p3, path) ? "TRUE" : "FALSE";
  } else {
    ADD_FAILURE() << "unknown function " << c.function;
  }
  out.file = ReadFileBytes(path);
  return out;
}

// Equal bytes, or where they first differ.
inline testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  size_t from = at < 20 ? 0 : at - 20;
  return testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                     << ", first difference at byte " << at << "\n  actual:   ..."
                                     << Escape(actual.substr(from, 60)) << "\n  expected: ..."
                                     << Escape(expected.substr(from, 60));
}

// Checks an outcome against a row's columns: the result, the leading bytes
// of the buffer the columns give and the bytes after the caller's buffer,
// and the file.
inline void ExpectOutcome(const Outcome& actual, const Outcome& expected, const Case& c) {
  EXPECT_EQ(actual.result, expected.result) << "result";
  if (expected.buffer && actual.buffer) {
    size_t size = actual.buffer->size() - kGuardBytes;
    std::string_view buffer = *actual.buffer;
    EXPECT_TRUE(SameBytes(buffer.substr(0, expected.buffer->size()), *expected.buffer)) << "buffer";
    EXPECT_EQ(buffer.substr(size), std::string(kGuardBytes, kUntouched))
        << "written beyond the buffer of " << c.a4;
  }
  ASSERT_EQ(actual.file.has_value(), expected.file.has_value()) << "file exists";
  if (expected.file) {
    EXPECT_TRUE(SameBytes(*actual.file, *expected.file)) << "file after";
  }
}

// Checks that two outcomes are identical: result, every byte of the buffer,
// the file.
inline void ExpectSameOutcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.result, expected.result) << "result";
  if (actual.buffer && expected.buffer) {
    EXPECT_TRUE(SameBytes(*actual.buffer, *expected.buffer)) << "buffer";
  }
  ASSERT_EQ(actual.file.has_value(), expected.file.has_value()) << "file exists";
  if (expected.file) {
    EXPECT_TRUE(SameBytes(*actual.file, *expected.file)) << "file after";
  }
}

// The writes the library makes to its session index: a start deletes the
// session's section and writes REMOTE_STIME, the host's texts and
// STEP_TRACE; a finish writes REMOTE_FTIME, the texts again and STEP_TRACE.
struct IndexSession {
  const char* guid;
  const char* owner_id;
  const char* agent_pc;
  const char* agent_ip;
  const char* agent_os;
  const char* remote_mode;
  const char* remote_type;
  const char* step_trace;
};

inline bool WriteSessionTexts(const Functions& f, const IndexSession& s, const std::string& path) {
  bool ok = true;
  ok = f.write_string(s.guid, "OWNER_ID", s.owner_id, path) && ok;
  ok = f.write_string(s.guid, "AGENT_PC", s.agent_pc, path) && ok;
  ok = f.write_string(s.guid, "AGENT_IP", s.agent_ip, path) && ok;
  ok = f.write_string(s.guid, "AGENT_OS", s.agent_os, path) && ok;
  ok = f.write_string(s.guid, "REMOTE_MODE", s.remote_mode, path) && ok;
  ok = f.write_string(s.guid, "REMOTE_TYPE", s.remote_type, path) && ok;
  return f.write_string(s.guid, "STEP_TRACE", s.step_trace, path) && ok;
}

inline bool StartSession(const Functions& f, const IndexSession& s, const char* time,
                         const std::string& path) {
  bool ok = f.write_section(s.guid, nullptr, path);
  ok = f.write_string(s.guid, "REMOTE_STIME", time, path) && ok;
  return WriteSessionTexts(f, s, path) && ok;
}

inline bool FinishSession(const Functions& f, const IndexSession& s, const char* time,
                          const std::string& path) {
  bool ok = f.write_string(s.guid, "REMOTE_FTIME", time, path);
  return WriteSessionTexts(f, s, path) && ok;
}

// A day of the index, through functions, into a missing file at path:
// overlapping sessions, a text that changes at the finish, a session started
// again (its section moves to the end) and a traced session entered late with
// only REMOTE_STIME and STEP_TRACE. The result is tests/data/index-golden.db.
inline bool WriteIndexDay(const Functions& f, const std::string& path) {
  // clang-format off
  const IndexSession a = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "op-17", "DESK-0042",
                          "10.1.2.3", "Windows 10 Pro", "1", "2", "0"};
  const IndexSession b = {"{0D5C2C4E-3A1F-4B7E-9E7C-2B1D9A3F6E10}", "admin", "LAPTOP-7",
                          "192.168.0.20", "Windows 11", "0", "1", "1"};
  const IndexSession c = {"c0ffee00-1234-5678-9abc-def012345678", "Op 2", "pc 3",
                          "fe80::1", "Windows 7 SP1", "1", "1", "0"};
  // clang-format on
  IndexSession a_moved = a;
  a_moved.agent_ip = "10.1.2.99";
  bool ok = StartSession(f, a, "1700000000", path);
  ok = StartSession(f, b, "1700000050", path) && ok;
  ok = FinishSession(f, a_moved, "1700000300", path) && ok;
  ok = StartSession(f, c, "1700000400", path) && ok;
  ok = StartSession(f, b, "1700000500", path) && ok;  // the same GUID again
  ok = FinishSession(f, c, "1700000600", path) && ok;
  const char* traced = "A1B2C3D4-0000-1111-2222-333344445555";
  ok = f.write_string(traced, "REMOTE_STIME", "1700000700", path) && ok;
  ok = f.write_string(traced, "STEP_TRACE", "1", path) && ok;
  return ok;
}

// Values read by GetPrivateProfileIntA beyond the table: base prefixes,
// where parsing stops, and the 29 characters that count.
struct IntegerCase {
  const char* value;
  uint32_t expected;
};
// clang-format off
inline constexpr IntegerCase kIntegerCases[] = {
    {"0b101", 5}, {"0o17", 15}, {"-0x10", 4294967280u}, {"0X1f", 0}, {"0x", 0},
    {"1e3", 1}, {"3.9", 3}, {"- 3", 0}, {"+-3", 0}, {"'12'", 12}, {"\"  8\"", 8},
    {"0xFfFfFfFf1", 4294967281u},
    {"00000000000000000000000000000123", 0},  // 32 characters: the first 29 are zeros
    {"000000000000000000000000000123", 12},   // 30
    {"00000000000000000000000000123", 123},   // 29
};
// clang-format on

// WritePrivateProfileSectionA with a key list.
struct SectionCase {
  const char* name;
  std::optional<std::string> initial_file;  // nullopt: no file
  const char* section;
  std::string keys;  // zero-terminated strings, then one more zero
  std::string file_after;
  bool wine_agrees;  // Wine drops comments and blank lines of the section
};
inline const std::vector<SectionCase>& SectionCases() {
  using namespace std::string_literals;
  static const std::vector<SectionCase> cases = {
      {"ReplacesTheEntries", "[A]\r\na=1\r\nb=2\r\n[B]\r\nx=1\r\n", "a", "k=v\0j=w\0\0"s,
       "[A]\r\nk=v\r\nj=w\r\n[B]\r\nx=1\r\n", true},
      {"KeepsCommentsAndBlankLines", "[A]\r\na=1\r\n;c\r\nb=2\r\n\r\n[B]\r\nx=1\r\n", "A",
       "k=v\0j=w\0\0"s, "[A]\r\nk=v\r\nj=w\r\n;c\r\n\r\n[B]\r\nx=1\r\n", false},
      {"AppendsAMissingSection", "[B]\r\nx=1", "A", "k=v\0\0"s, "[B]\r\nx=1\r\n[A]\r\nk=v\r\n",
       true},
      {"EmptyListLeavesTheHeader", "[A]\r\na=1\r\n", "A", "\0\0"s, "[A]\r\n", true},
      {"UnterminatedHeader", "[A]", "A", "k=v\0\0"s, "[A]\r\nk=v\r\n", true},
      {"CreatesAMissingFile", std::nullopt, "A", "k=v\0\0"s, "[A]\r\nk=v\r\n", true},
  };
  return cases;
}

}  // namespace vqlog::profile_cases

#endif  // DEVEZIVA_TESTS_PROFILE_CASES_H_
