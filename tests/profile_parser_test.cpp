// The profile engine's line classifier and parser, alone: a table of texts
// and the lines they split into, read once as bytes and once as UTF-16 units;
// then UTF-16 units that only look like markup, and the lookups of a parse;
// last, the work of the section table when many sections share a name, its
// hash table, and a walk of its sections in file order.
#include "profile/lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "profile/bucket_table.h"
#include "profile/sections.h"

namespace vqlog::profile::internal {
namespace {

using namespace std::string_literals;

struct ExpectedLine {
  LineKind kind;
  std::string content;         // [begin, end)
  std::string ending;          // [end, next): "", "\r", "\n" or "\r\n"
  std::string name = "";       // kHeader, kEntry
  std::string raw_value = "";  // kEntry
  std::string value = "";      // kEntry, as it is read
};

struct ParserCase {
  const char* id;
  std::string text;
  std::vector<ExpectedLine> lines;
};

void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.id; }

ExpectedLine Header(std::string content, std::string ending, std::string name) {
  return {LineKind::kHeader, std::move(content), std::move(ending), std::move(name)};
}

ExpectedLine Entry(std::string content, std::string ending, std::string key, std::string raw,
                   std::string value) {
  return {LineKind::kEntry, std::move(content), std::move(ending),
          std::move(key),   std::move(raw),     std::move(value)};
}

// An entry whose value reads as the file holds it.
ExpectedLine Entry(std::string content, std::string ending, std::string key, std::string value) {
  return Entry(std::move(content), std::move(ending), std::move(key), value, value);
}

ExpectedLine Other(LineKind kind, std::string content, std::string ending) {
  return {kind, std::move(content), std::move(ending)};
}

const std::vector<ParserCase>& Cases() {
  static const std::vector<ParserCase> cases = {
      {"EmptyText", "", {}},
      // Headers.
      {"Header", "[Section]", {Header("[Section]", "", "Section")}},
      {"HeaderTrimsBlanksInAndAround",
       " \t\v[ \tMy Section\v ]  trailing",
       {Header(" \t\v[ \tMy Section\v ]  trailing", "", "My Section")}},
      {"HeaderWithoutBracketRunsToLineEnd", "[open ", {Header("[open ", "", "open")}},
      {"HeaderNameEndsAtFirstBracket", "[a]b]", {Header("[a]b]", "", "a")}},
      {"HeaderWithEmptyName", "[]", {Header("[]", "", "")}},
      {"HeaderMayHoldEqualsAndSemicolon", "[a=b;c]", {Header("[a=b;c]", "", "a=b;c")}},
      // Entries.
      {"Entry", "key=value", {Entry("key=value", "", "key", "value")}},
      {"EntryTrimsBlanks",
       " \tkey \v= \t value\t ",
       {Entry(" \tkey \v= \t value\t ", "", "key", "value")}},
      {"EntryInnerBlanksStay",
       "a key=a  value",
       {Entry("a key=a  value", "", "a key", "a  value")}},
      {"EntryWithEmptyValue", "key=", {Entry("key=", "", "key", "")}},
      {"EntryWithEmptyKey", " =value", {Entry(" =value", "", "", "value")}},
      {"EntryKeyEndsAtFirstEquals", "a=b=c", {Entry("a=b=c", "", "a", "b=c")}},
      {"EntryKeyMayHoldSemicolonAndBracket", "k;x[1]=1", {Entry("k;x[1]=1", "", "k;x[1]", "1")}},
      {"FormFeedIsNoBlank", "\fk=1\f", {Entry("\fk=1\f", "", "\fk", "1\f")}},
      {"HighBytesAreText", "\xE9t\xE9=\xFF", {Entry("\xE9t\xE9=\xFF", "", "\xE9t\xE9", "\xFF")}},
      // Values as they are read.
      {"DoubleQuotesGo", "k=\"quoted\"", {Entry("k=\"quoted\"", "", "k", "\"quoted\"", "quoted")}},
      {"SingleQuotesGo", "k='quoted'", {Entry("k='quoted'", "", "k", "'quoted'", "quoted")}},
      {"QuotesKeepBlanksInside",
       "k = \" padded \" ",
       {Entry("k = \" padded \" ", "", "k", "\" padded \"", " padded ")}},
      {"OnlyOnePairOfQuotesGoes",
       "k=\"\"x\"\"",
       {Entry("k=\"\"x\"\"", "", "k", "\"\"x\"\"", "\"x\"")}},
      {"MismatchedQuotesStay", "k=\"x'", {Entry("k=\"x'", "", "k", "\"x'")}},
      {"LoneQuoteStays", "k=\"", {Entry("k=\"", "", "k", "\"")}},
      {"ValueEndsAtZero", "k=ab\0cd"s, {Entry("k=ab\0cd"s, "", "k", "ab\0cd"s, "ab")}},
      {"ZeroInsideQuotes", "k=\"a\0b\""s, {Entry("k=\"a\0b\""s, "", "k", "\"a\0b\""s, "a")}},
      // Comments, blank lines and other text.
      {"Comment", "; note=1", {Other(LineKind::kComment, "; note=1", "")}},
      {"CommentAfterBlanks", " \t;[x]", {Other(LineKind::kComment, " \t;[x]", "")}},
      {"BlankLine", " \t\v", {Other(LineKind::kBlank, " \t\v", "")}},
      {"Text", "just text", {Other(LineKind::kText, "just text", "")}},
      {"BracketAfterTextIsText", "x [a]", {Other(LineKind::kText, "x [a]", "")}},
      // Line breaks.
      {"EveryBreak",
       "a=1\r\nb=2\nc=3\rd=4",
       {Entry("a=1", "\r\n", "a", "1"), Entry("b=2", "\n", "b", "2"), Entry("c=3", "\r", "c", "3"),
        Entry("d=4", "", "d", "4")}},
      {"FinalBreakOpensNoLine", "[s]\r\n", {Header("[s]", "\r\n", "s")}},
      {"EmptyLines",
       "\r\n\n\r",
       {Other(LineKind::kBlank, "", "\r\n"), Other(LineKind::kBlank, "", "\n"),
        Other(LineKind::kBlank, "", "\r")}},
      {"LfThenCrAreTwoBreaks",
       "a\n\rb",
       {Other(LineKind::kText, "a", "\n"), Other(LineKind::kBlank, "", "\r"),
        Other(LineKind::kText, "b", "")}},
      {"CrThenCrLf",
       "a\r\r\nb",
       {Other(LineKind::kText, "a", "\r"), Other(LineKind::kBlank, "", "\r\n"),
        Other(LineKind::kText, "b", "")}},
      {"BlanksBeforeBreakAreTrimmed",
       "[s] \r\nk=v \t\r\n",
       {Header("[s] ", "\r\n", "s"), Entry("k=v \t", "\r\n", "k", "v")}},
      {"Section",
       "; top\r\n[s]\r\nk=v\r\n\r\n; c\r\nloose\r\n[t]",
       {Other(LineKind::kComment, "; top", "\r\n"), Header("[s]", "\r\n", "s"),
        Entry("k=v", "\r\n", "k", "v"), Other(LineKind::kBlank, "", "\r\n"),
        Other(LineKind::kComment, "; c", "\r\n"), Other(LineKind::kText, "loose", "\r\n"),
        Header("[t]", "", "t")}},
  };
  return cases;
}

// Each byte of text as one unit.
template <typename Char>
Text<Char> InUnits(std::string_view text) {
  Text<Char> units;
  for (char c : text) units.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  return units;
}

// The units back as bytes. REQUIRES: every unit is below 256.
template <typename Char>
std::string InBytes(View<Char> units) {
  std::string text;
  for (Char c : units) text.push_back(static_cast<char>(c));
  return text;
}

template <typename Char>
void ExpectLines(const ParserCase& c) {
  const Text<Char> text = InUnits<Char>(c.text);
  const View<Char> view = text;
  Parsed<Char> parsed(view);
  ASSERT_EQ(parsed.lines().size(), c.lines.size());
  size_t at = 0;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "line " << i);
    const Line& line = parsed.line(i);
    const ExpectedLine& expected = c.lines[i];
    EXPECT_EQ(line.begin, at);
    EXPECT_EQ(line.kind, expected.kind);
    EXPECT_EQ(InBytes(view.substr(line.begin, line.end - line.begin)), expected.content);
    EXPECT_EQ(InBytes(view.substr(line.end, line.next - line.end)), expected.ending);
    EXPECT_EQ(line.terminated(), !expected.ending.empty());
    EXPECT_EQ(line.end, LineEnd(view, line.begin));
    EXPECT_EQ(line.next, NextLine(view, line.end));
    // The quick test that the section table cuts with agrees.
    EXPECT_EQ(IsHeaderLine(view, line.begin, line.end), expected.kind == LineKind::kHeader);
    if (expected.kind == LineKind::kHeader) {
      EXPECT_EQ(InBytes(parsed.Name(line)), expected.name);
      EXPECT_EQ(InBytes(HeaderName(view, line.begin, line.end)), expected.name);
    }
    if (expected.kind == LineKind::kEntry) {
      EXPECT_EQ(InBytes(parsed.Name(line)), expected.name);
      EXPECT_EQ(InBytes(parsed.RawValue(line)), expected.raw_value);
      EXPECT_EQ(InBytes(parsed.Value(line)), expected.value);
    }
    at = line.next;
  }
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(parsed.StartOf(c.lines.size()), text.size());
}

class ParserCaseTest : public testing::TestWithParam<ParserCase> {};

TEST_P(ParserCaseTest, SplitsBytes) { ExpectLines<char>(GetParam()); }

TEST_P(ParserCaseTest, SplitsUtf16Units) { ExpectLines<char16_t>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, ParserCaseTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ParserCase>& info) {
                           return std::string(info.param.id);
                         });

TEST(ParserTest, Utf16UnitsAreMarkupOnlyWhenTheyAreAscii) {
  // Units whose low byte is a break, '[', '=', ';', a quote or a blank.
  const std::u16string text =
      u"\u015B\u0120[\u00C9t\u00E9\u015D]\r\n"
      u"\u010A\u4E2D\u013D=\u0122v\u0122\u0109\r\n"
      u"\u013Bk=v\u010D\0w"s;
  Parsed<char16_t> parsed(text);
  ASSERT_EQ(parsed.lines().size(), 3u);
  EXPECT_EQ(parsed.line(0).kind, LineKind::kText);
  EXPECT_FALSE(IsHeaderLine<char16_t>(text, parsed.line(0).begin, parsed.line(0).end));
  const Line& entry = parsed.line(1);
  ASSERT_EQ(entry.kind, LineKind::kEntry);
  EXPECT_EQ(parsed.Name(entry), u"\u010A\u4E2D\u013D");
  EXPECT_EQ(parsed.RawValue(entry), u"\u0122v\u0122\u0109");
  EXPECT_EQ(parsed.Value(entry), u"\u0122v\u0122\u0109");
  const Line& last = parsed.line(2);
  ASSERT_EQ(last.kind, LineKind::kEntry);
  EXPECT_EQ(parsed.Name(last), u"\u013Bk");
  EXPECT_EQ(parsed.RawValue(last), u"v\u010D\0w"s);
  EXPECT_EQ(parsed.Value(last), u"v\u010D");
  EXPECT_FALSE(last.terminated());
}

TEST(ParserTest, NamesCompareWithAsciiFolded) {
  EXPECT_TRUE(SameName<char>("Section A", "sECTION a"));
  EXPECT_FALSE(SameName<char>("Section", "Section "));
  EXPECT_FALSE(SameName<char>("\xC9", "\xE9"));  // only A-Z fold
  EXPECT_TRUE(SameName<char16_t>(u"K\u00C9y", u"k\u00C9Y"));
  EXPECT_FALSE(SameName<char16_t>(u"\u00C9", u"\u00E9"));
}

TEST(ParserTest, FindsSectionsKeysAndWhereNewKeysGo) {
  const std::string text =
      "k=before\r\n"
      "[One]\r\n"
      "a=1\r\n"
      ";b=comment\r\n"
      "loose text\r\n"
      "A=2\r\n"
      "\r\n"
      "; trailing\r\n"
      "[two]\r\n"
      "[ONE]\r\n"
      "b=3\r\n";
  Parsed<char> parsed(text);
  ASSERT_EQ(parsed.lines().size(), 11u);
  // A key before the first header is in no section; the first namesake wins.
  EXPECT_EQ(parsed.FindSection("k"), kNone);
  EXPECT_EQ(parsed.FindSection("one"), 1u);
  EXPECT_EQ(parsed.FindSection("TWO"), 8u);
  EXPECT_EQ(parsed.FindSection("three"), kNone);
  EXPECT_EQ(parsed.SectionEnd(1), 8u);
  EXPECT_EQ(parsed.SectionEnd(8), 9u);
  EXPECT_EQ(parsed.SectionEnd(9), 11u);
  EXPECT_EQ(parsed.FindKey(1, "A"), 2u);
  EXPECT_EQ(parsed.FindKey(1, ";b"), kNone);  // a comment names no key
  EXPECT_EQ(parsed.FindKey(1, "b"), kNone);   // b is in the second [ONE]
  EXPECT_EQ(parsed.FindKey(9, "b"), 10u);
  // After the last entry or text line, before trailing blanks and comments.
  EXPECT_EQ(parsed.LastEntry(1), 5u);
  EXPECT_EQ(parsed.LastEntry(8), 8u);
  EXPECT_EQ(parsed.StartOf(8), text.find("[two]"));
  EXPECT_EQ(parsed.StartOf(11), text.size());
}

// Duplicate sections and bare '[' lines (sections with the empty name, as
// many as there are lines) are entered, found and removed with a bounded
// number of steps each: parsing and editing grow with the text.
TEST(SectionsTest, SectionsThatShareANameCostBoundedStepsEach) {
  constexpr size_t kCount = 20000;
  const struct {
    const char* piece;
    const char* name;
  } cases[] = {{"[dup]\r\nk=v\r\n", "DUP"}, {"[\r\n", ""}, {"  [ ]junk\n", ""}};
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < kCount; ++i) text += c.piece;
    text += "[last]\r\nk=1\r\n";
    Sections<char> sections(text);
    EXPECT_EQ(sections.Find(c.name), 1u) << c.piece;
    // Half of them go, first to last, as retention removes them.
    for (size_t i = 0; i < kCount / 2; ++i) sections.DeleteSection(c.name);
    sections.SetValue("last", "k", "2", false);
    size_t names = 0;
    sections.ForEachName([&](View<char>) { ++names; });
    EXPECT_EQ(names, kCount / 2 + 1) << c.piece;
    std::string rest;
    for (size_t i = 0; i < kCount / 2; ++i) rest += c.piece;
    EXPECT_EQ(sections.Joined(), rest + "[last]\r\nk=2\r\n") << c.piece;
    // Each section entered once, each removal a find and a removal, each of
    // the other finds one step.
    EXPECT_LE(sections.name_steps(), 2 * kCount + 10) << c.piece;
  }
}

// The hash table of the section table, set against a map in a long run of
// random insertions and removals whose hashes crowd few home slots, so that
// runs of probes wrap around the table and removals move buckets back.
TEST(BucketTableTest, KeepsEveryHashReachableThroughInsertionsAndRemovals) {
  BucketTable table;
  std::map<uint64_t, uint32_t> expected;
  std::mt19937_64 random(20261225);
  for (int step = 0; step < 200000; ++step) {
    // Few distinct hashes, many of them sharing their low bits.
    uint64_t hash = (random() % 40) << (random() % 2 == 0 ? 0 : 40);
    if (random() % 3 == 0) {
      BucketTable::Bucket* bucket = table.Find(hash);
      ASSERT_EQ(bucket != nullptr, expected.count(hash) == 1) << step;
      if (bucket != nullptr) {
        table.Erase(bucket);
        expected.erase(hash);
      }
    } else {
      auto [bucket, inserted] = table.Insert(hash, static_cast<uint32_t>(step), 0);
      ASSERT_EQ(inserted, expected.count(hash) == 0) << step;
      if (inserted) expected[hash] = static_cast<uint32_t>(step);
      ASSERT_EQ(bucket->head, expected[hash]) << step;
    }
    if (step % 1000 == 0) {
      for (uint64_t h = 0; h < 40; ++h) {
        for (uint64_t high : {uint64_t{0}, uint64_t{1} << 40}) {
          uint64_t key = h << (high != 0 ? 40 : 0);
          const BucketTable::Bucket* bucket = table.Find(key);
          auto it = expected.find(key);
          ASSERT_EQ(bucket != nullptr, it != expected.end()) << step << " " << key;
          if (bucket != nullptr) {
            ASSERT_EQ(bucket->head, it->second) << step;
          }
        }
      }
    }
  }
}

// A walk that asks for each section in file order finds the first section
// of each name, as the hash does, duplicates and their folded spellings
// included, before and after sections are removed.
TEST(SectionsTest, AWalkInFileOrderFindsTheFirstSectionOfEachName) {
  // Each section's text is its own, so that its text tells which one was
  // found.
  std::string text;
  int n = 0;
  for (const char* header : {"[a]", "[b]", "[A]", "[c]", "[ a ]", "[B]", "[d]", "[a]", "[e]",
                             "[e]", "[e]", "[E]", "[e]", "[e]", "[e]", "[e]"}) {
    text += header + "\r\nn="s + std::to_string(n++) + "\r\n";
  }
  Sections<char> sections(text);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names;
    sections.ForEachName([&](View<char> name) { names.emplace_back(name); });
    std::string joined = sections.Joined();
    for (const std::string& name : names) {
      uint32_t walked = sections.Find(name);
      ASSERT_NE(walked, kNoChunk) << name;
      // A table of its own finds it through the hash alone.
      Sections<char> fresh(joined);
      uint32_t hashed = fresh.Find(name);
      ASSERT_NE(hashed, kNoChunk) << name;
      EXPECT_EQ(sections.TextOf(walked), fresh.TextOf(hashed)) << name;
    }
    sections.DeleteSection("a");
    sections.DeleteSection("b");
  }
}

}  // namespace
}  // namespace vqlog::profile::internal
