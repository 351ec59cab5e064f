// vqlog's text helpers, without the library.
#include "output/format.h"

#include "model/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vqlog::cli {
namespace {

// Going from type to name and back also proves that the seven names differ: if two types shared a
// name, LogTypeOfName could give only one of them back. A text that names no log gives -1, and the
// match is exact, so "Trans" with a capital is refused.
TEST(FormatTest, LogNamesAndTypesGoBothWays) {
  for (int type = 0; type <= 6; ++type) EXPECT_EQ(LogTypeOfName(LogName(type)), type);
  EXPECT_STREQ(LogName(4), "trans");
  EXPECT_EQ(LogTypeOfName("all"), -1);
  EXPECT_EQ(LogTypeOfName("Trans"), -1);
}

// The table sets shape apart from calendar. Months and days need two digits and years four, with
// dashes and nothing after them, and the day must exist: 2000-02-29 does since 2000 divides by
// 400, while 1900 divides by 100 only and has no leap day.
TEST(FormatTest, ADayIsAnIsoDateOfARealDay) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-05-01", true},   {"2024-02-29", true},  {"2000-02-29", true},  {"1900-02-29", false},
      {"2023-02-29", false},  {"2024-04-31", false}, {"2024-13-01", false}, {"2024-00-10", false},
      {"2024-01-00", false},  {"2024-1-01", false},  {"24-01-01", false},   {"2024/01/01", false},
      {"2024-01-01x", false}, {"", false},           {"today", false},
  };
  for (const auto& c : cases) {
    Day day;
    EXPECT_EQ(ParseDay(c.text, &day), c.valid) << c.text;
  }
  Day day;
  ASSERT_TRUE(ParseDay("1999-12-31", &day));
  EXPECT_EQ(day.year, 1999);
  EXPECT_EQ(day.month, 12);
  EXPECT_EQ(day.day, 31);
  // std::tm counts years from 1900 and months from 0, so 1999-12 becomes 99 and 11. A tm_isdst of
  // -1 leaves it to mktime to work out whether summer time is in force on that date.
  std::tm noon = NoonOf(day);
  EXPECT_EQ(noon.tm_year, 99);
  EXPECT_EQ(noon.tm_mon, 11);
  EXPECT_EQ(noon.tm_mday, 31);
  EXPECT_EQ(noon.tm_hour, 12);
  EXPECT_EQ(noon.tm_isdst, -1);
}

// The fields go in as given, without mktime putting them in range, so a test can ask for 123
// seconds or the year -5. The fields not set here, tm_isdst among them, stay 0.
std::tm Breakdown(int year, int month, int day, int hour, int minute, int second) {
  std::tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(FormatTest, TimesReadAsLocalTextAndIsoWithTheirOffset) {
  std::tm local = Breakdown(2024, 5, 1, 10, 3, 4);
  EXPECT_EQ(FormatLocal(local), "2024-05-01 10:03:04");
  EXPECT_EQ(FormatIso(local, 7200), "2024-05-01T10:03:04+02:00");
  // -34200 seconds are 9 h 30 min behind UTC. The sign stands once in front, and hours and minutes
  // are those of the magnitude.
  EXPECT_EQ(FormatIso(local, -34200), "2024-05-01T10:03:04-09:30");
  EXPECT_EQ(FormatIso(local, 0), "2024-05-01T10:03:04+00:00");
  // Years of other widths, and fields out of their range, as printf pads them.
  EXPECT_EQ(FormatLocal(Breakdown(987, 1, 2, 3, 4, 5)), "0987-01-02 03:04:05");
  EXPECT_EQ(FormatLocal(Breakdown(12345, 1, 2, 3, 4, 5)), "12345-01-02 03:04:05");
  // The sign takes one of the four places that the year is padded to, so -5 reads "-005" and not
  // "-0005".
  EXPECT_EQ(FormatLocal(Breakdown(-5, 1, 2, 3, 4, 5)), "-005-01-02 03:04:05");
  // Two digits are a minimum width, not a limit: 123 seconds print whole and do not carry into the
  // minutes.
  EXPECT_EQ(FormatLocal(Breakdown(2024, 1, 2, 3, 4, 123)), "2024-01-02 03:04:123");
  EXPECT_EQ(FormatIso(local, -1000 * 3600 - 60), "2024-05-01T10:03:04-1000:01");
  // 2024-05-01 08:03:04 UTC is 1714550584.
  EXPECT_EQ(UtcOffsetOf(local, 1714550584), 7200);
  EXPECT_EQ(UtcOffsetOf(Breakdown(1970, 1, 1, 0, 0, 0), 0), 0);
  // The offset is local time minus UTC. At instant 0 this clock still shows 19:00 of the day
  // before, so the difference has to be taken over whole dates, across a year's end, to come to
  // -18000.
  EXPECT_EQ(UtcOffsetOf(Breakdown(1969, 12, 31, 19, 0, 0), 0), -5 * 3600);
}

TEST(FormatTest, DurationsReadAsHoursMinutesSeconds) {
  EXPECT_EQ(FormatDuration(0), "0:00:00");
  EXPECT_EQ(FormatDuration(247), "0:04:07");
  // Hours do not roll over into days: 93601 = 26 * 3600 + 1.
  EXPECT_EQ(FormatDuration(93601), "26:00:01");
  EXPECT_EQ(FormatDuration(-61), "-0:01:01");
  // INT64_MIN has no positive counterpart in int64_t, so its magnitude cannot be had by plain
  // negation. It is 2562047788015215 hours with 1808 seconds left, which are 30:08.
  EXPECT_EQ(FormatDuration(INT64_MIN), "-2562047788015215:30:08");
}

TEST(FormatTest, TimeStampedTextSplitsIntoStampIsoTimeAndText) {
  std::string stamp, iso;
  std::string_view rest;
  // The stamp has the month first, so 05/01/24 is the first of May. The stamp comes back without
  // its brackets, and the text starts after the one blank behind them.
  ASSERT_TRUE(TimeStamped("[05/01/24 10:03:04] hello", &stamp, &iso, &rest));
  EXPECT_EQ(stamp, "05/01/24 10:03:04");
  EXPECT_EQ(iso, "2024-05-01T10:03:04");
  EXPECT_EQ(rest, "hello");
  // The blank after the bracket is needed even when no text follows it; the text is then empty and
  // the call still succeeds.
  ASSERT_TRUE(TimeStamped("[12/31/99 23:59:59] ", &stamp, &iso, &rest));
  EXPECT_EQ(iso, "1999-12-31T23:59:59");
  EXPECT_EQ(rest, "");
  // Two-digit years split somewhere between 69 and 99: 69 is 2069 here but 99 is 1999. The %y of
  // POSIX strptime would read 69 as 1969, so it cannot stand in for this rule.
  ASSERT_TRUE(TimeStamped("[01/01/69 00:00:00] x", &stamp, &iso, &rest));
  EXPECT_EQ(iso, "2069-01-01T00:00:00");
  // Each text breaks one part of the shape: no stamp at all, no blank after the bracket, no
  // closing bracket, round brackets, dashes for slashes, or a letter among the digits.
  for (const char* text :
       {"", "hello", "[05/01/24 10:03:04]hello", "[05/01/24 10:03:04", "(05/01/24 10:03:04) x",
        "[05-01-24 10:03:04] x", "[0a/01/24 10:03:04] x"}) {
    EXPECT_FALSE(TimeStamped(text, &stamp, &iso, &rest)) << text;
  }
}

TEST(FormatTest, EscapeKeepsARecordOnOneLine) {
  EXPECT_EQ(Escape("a\r\nb\tc"), "a\\r\\nb\\tc");
  EXPECT_EQ(Escape(std::string("\x01\x7f", 2)), "\\x01\\x7f");
  // A backslash of the text itself is not doubled, so paths stay readable. The price is that the
  // result cannot be turned back for certain: a typed \n looks like an escaped line feed.
  EXPECT_EQ(Escape("C:\\Users \xC3\xA9"), "C:\\Users \xC3\xA9");
  // C1 controls never reach a terminal either.
  EXPECT_EQ(Escape("a\xC2\x85"
                   "b\xC2\x9F"
                   "c\xC2\xA0"),
            "a\\u0085b\\u009fc\xC2\xA0");
}

TEST(FormatTest, HexDumpShowsOffsetsBytesAndAscii) {
  EXPECT_EQ(HexDump("", "  "), "");
  // The explicit length keeps the zero byte in the string. The 12 absent bytes leave 3 columns
  // each, plus 1 for the gap in mid-row, so the text column of a short row lines up with that of a
  // full one.
  EXPECT_EQ(HexDump(std::string("AB\0\xff", 4), "  "),
            "  00000000  41 42 00 ff" + std::string(12 * 3 + 1, ' ') + "  |AB..|\n");
  // One byte more than a row holds forces a second row, whose offset is 0x10 and whose padding is
  // that of 15 absent bytes.
  std::string seventeen(17, 'x');
  EXPECT_EQ(HexDump(seventeen, ""),
            "00000000  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n"
            "00000010  78" +
                std::string(15 * 3 + 1, ' ') + "  |x|\n");
  EXPECT_EQ(HexString(std::string("\x00\x1f\xa0", 3)), "001fa0");
}

TEST(FormatTest, Utf8IsKeptWhenValidElseReadAsLatin1) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xE9", false},              // Latin-1
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3\x28", false},          // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << Escape(c.text);
  // Latin-1 bytes are code points, so each from 0x80 up becomes two bytes: 0xE9 gives 0xC0 | 0xE9
  // >> 6 = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
  EXPECT_EQ(Latin1ToUtf8("caf\xE9 \xFF"), "caf\xC3\xA9 \xC3\xBF");
  EXPECT_TRUE(IsValidUtf8(Latin1ToUtf8("\x80\xC3\xE9")));
}

// One whole multi-byte character is enough to take the text for UTF-8, and then each stray byte
// becomes U+FFFD (EF BF BD). Only a text without such a character is read as Latin-1, which is why
// the same \xE9 ends as a replacement mark in one case and as an accented letter in another.
TEST(FormatTest, TextIsDecodedCharacterByCharacter) {
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},  // UTF-8 stays
      {"Gr\xC3\xBC\xC3", "Gr\xC3\xBC\xEF\xBF\xBD"},  // cut inside a character
      {"\xE2\x82\xAC \xE9t\xE9", "\xE2\x82\xAC \xEF\xBF\xBDt\xEF\xBF\xBD"},  // mixed
      {"caf\xE9", "caf\xC3\xA9"},                                            // no UTF-8: Latin-1
      {"plain ASCII text, then caf\xE9", "plain ASCII text, then caf\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8OrLatin1(c.text), c.decoded) << Escape(c.text);
}

TEST(FormatTest, UtcTimesReadAsIsoText) {
  EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtc(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(FormatUtc(1700000000), "2023-11-14T22:13:20Z");
  // A time before 1970 must round down to the day before; division that truncates towards zero
  // would put -1 on 1970-01-01.
  EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59Z");
}

TEST(FormatTest, TablesPadColumnsToTheirWidestCell) {
  // A column is as wide as its widest cell plus two blanks, so "A" gets five behind it to match
  // "long". The last column is not padded, which keeps blanks off the line ends.
  EXPECT_EQ(FormatTable({{"A", "BB", "C"}, {"long", "x", "last cell"}}),
            "A     BB  C\n"
            "long  x   last cell\n");
  // Width counts characters, not UTF-8 bytes.
  EXPECT_EQ(DisplayWidth("Jos\xC3\xA9"), 4u);
  EXPECT_EQ(FormatTable({{"Jos\xC3\xA9", "1"}, {"abcde", "2"}}),
            "Jos\xC3\xA9   1\n"
            "abcde  2\n");
  // East Asian wide characters take two columns, combining marks none.
  EXPECT_EQ(DisplayWidth("\xE7\x8E\x8B\xE4\xBC\x9F"), 4u);  // two CJK ideographs
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u);
  // Colour takes none, wherever it falls among plain letters.
  EXPECT_EQ(DisplayWidth("abcdefg\x1b[31mhijklmnop\x1b[mqrstuvw\xC3\xA9"), 24u);
  EXPECT_EQ(FormatTable({{"\xE7\x8E\x8B", "1"}, {"abc", "2"}}),
            "\xE7\x8E\x8B   1\n"
            "abc  2\n");
}

TEST(FormatTest, ATableFitsItsWidthWithCutCellsMarked) {
  std::vector<std::vector<std::string>> rows = {{"GUID", "OWNER", "N"},
                                                {"{0123456789ABCDEF}", "alice", "1"}};
  EXPECT_EQ(FitTable(rows, 0), FormatTable(rows));
  EXPECT_EQ(FitTable(rows, 80), FormatTable(rows));
  // Uncut, the table takes 18 + 2 + 5 + 2 + 1 = 28 columns. The 8 too many come off the widest
  // column, leaving 10: nine characters and the ellipsis, which is three bytes but one column.
  std::string fitted = FitTable(rows, 20);
  EXPECT_EQ(fitted,
            "GUID        OWNER  N\n"
            "{01234567\xE2\x80\xA6  alice  1\n");
  for (const std::string& line : {fitted.substr(0, fitted.find('\n'))}) {
    EXPECT_EQ(DisplayWidth(line), 20u);
  }
}

// A narrow terminal keeps the columns that never give way whole, cuts the
// ones that may be cut to their narrowest, and leaves out the least wanted
// columns that still do not fit.
TEST(FormatTest, ColumnsGiveWayInTheirOrderAndTheKeptOnesStayWhole) {
  // keep: never cut nor left out; cut: cut to 4; drop N: left out, highest N first.
  const std::vector<ColumnFit> fits = {{5, 0, 0}, {4, 1, 1}, {5, 0, 2}, {5, 0, 3}};
  // The widest cells are 10, 8, 5 and 5 columns, and three gaps of 2 bring the uncut table to 34.
  const std::vector<std::vector<std::string>> rows = {{"KEEP", "CUT", "DROP2", "DROP3"},
                                                      {"kept-whole", "cut-cell", "dd", "eeeee"}};
  const struct {
    size_t width;
    std::string header;  // the first line, blanks at its end trimmed
  } cases[] = {
      {0, "KEEP        CUT       DROP2  DROP3"},  // 0: as FormatTable, nothing cut
      {34, "KEEP        CUT       DROP2  DROP3"},
      {31, "KEEP        CUT    DROP2  DROP3"},  // cut first, to its narrowest
      {29, "KEEP        CUT       DROP2"},      // then DROP3 goes, and CUT is whole again
      {22, "KEEP        CUT"},
      {16, "KEEP        CUT"},
      {12, "KEEP"},
  };
  // At 31 the second column gives up 3 of its 8. At 29 even its minimum of 4 would need 30, so
  // DROP3 goes, and the remaining 27 fit uncut. At 22 DROP2 goes too (10 + 2 + 4 + 2 + 5 = 23), at
  // 16 the second column is down to 4, and at 12 it is left out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::string table = FitColumns(rows, c.width, fits);
    std::string header = table.substr(0, table.find('\n'));
    while (!header.empty() && header.back() == ' ') header.pop_back();
    EXPECT_EQ(header, c.header);
    EXPECT_NE(table.find("kept-whole"), std::string::npos) << table;
    if (c.width == 0) continue;
    // The step to the next line relies on the table ending in a line feed: find would otherwise
    // give npos, and npos + 1 wraps to 0.
    for (size_t at = 0; at < table.size(); at = table.find('\n', at) + 1) {
      EXPECT_LE(DisplayWidth(table.substr(at, table.find('\n', at) - at)), c.width) << table;
    }
  }
}

TEST(FormatTest, UniquePrefixesAreAsShortAsTheOtherKeysAllow) {
  const std::vector<std::string> keys = {"1a2b3c4d-aaaa", "1a2b3c4d-abbb", "99887766-0000", "abc",
                                         "abcdef"};
  // The first two keys share ten characters, so they need 11. The second argument is a minimum but
  // never reaches past a key's own end: "abc" stays at 3 and "abcdef" at 6, though 8 were asked
  // for.
  EXPECT_EQ(UniquePrefixLengths(keys, 8), (std::vector<size_t>{11, 11, 8, 3, 6}));
  EXPECT_EQ(UniquePrefixLengths(keys, 1), (std::vector<size_t>{11, 11, 1, 3, 4}));
  // Equal keys have no unique prefix, so each gets its whole length.
  EXPECT_EQ(UniquePrefixLengths({"same", "same"}, 2), (std::vector<size_t>{4, 4}));
  EXPECT_TRUE(UniquePrefixLengths({}, 8).empty());
}

// Addresses compare as addresses: every spelling of one, and CIDR ranges of
// both families.
TEST(FormatTest, AddressesMatchInEverySpellingAndByRange) {
  const struct {
    const char* range;
    const char* address;
    bool in;
  } cases[] = {
      {"fe80::202:b3ff:fe1e:bab7", "fe80:0000:0000:0000:0202:b3ff:fe1e:bab7", true},
      {"FE80:0:0:0:202:B3FF:FE1E:BAB7", "fe80::202:b3ff:fe1e:bab7", true},
      {"fe80::202:b3ff:fe1e:bab7", "fe80::202:b3ff:fe1e:bab8", false},
      {"fe80::202:b3ff:fe1e:bab7", "fe80::202:b3ff:fe1e:bab7%eth0", true},
      {"[2001:db8::1]", "2001:db8:0:0:0:0:0:1", true},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"2001:db8::/32", "2001:db8:ffff::", true},
      {"::/0", "::1", true},
      {"::/0", "10.0.0.1", false},  // a range holds one family
      {"10.20.30.0/24", "10.20.30.255", true},
      {"10.20.30.0/24", "10.20.31.0", false},
      {"10.20.30.7/32", "10.20.30.7", true},
      {"0.0.0.0/0", "192.168.1.1", true},
      {"10.20.30.7", "::ffff:10.20.30.7", true},  // IPv4-mapped is IPv4
      {"::ffff:10.20.0.0/112", "10.20.9.9", true},
      {"10.20.30.7", "010.020.030.007", true},
      {"::10.20.30.7", "::a14:1e07", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    AddressRange range;
    Address address;
    ASSERT_TRUE(ParseAddressRange(c.range, &range));
    ASSERT_TRUE(ParseAddress(c.address, &address));
    EXPECT_EQ(InRange(address, range), c.in);
  }
  // Refused are a wrong number of parts, a part too large or too long, a second "::", a prefix
  // beyond 32 or 128 bits or left empty, host names, and a % without a zone behind it.
  for (const char* bad :
       {"", "10.20.30", "10.20.30.256", "1.2.3.4.5", "1:2:3:4:5:6:7", "1::2::3",
        "12345::", "fe80::g", "10.0.0.0/33", "::/129", "10.0.0.0/", "host.lan", "fe80::1%"}) {
    AddressRange range;
    EXPECT_FALSE(ParseAddressRange(bad, &range)) << bad;
  }
}

}  // namespace
}  // namespace vqlog::cli
