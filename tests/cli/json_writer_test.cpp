// The streaming JSON writer against nlohmann's dump of the same document:
// the same bytes for every kind of text and number.
#include "output/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace vqlog::cli {
namespace {

std::string Dumped(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

using namespace std::string_literals;

// text as a field of the writer's and by AppendJsonString, each the bytes
// of nlohmann's dump.
void ExpectEscapedAsDumped(const std::string& text) {
  nlohmann::ordered_json expected;
  expected["text"] = text;
  JsonWriter writer;
  writer.Begin();
  writer.Field("text", text);
  writer.End();
  ASSERT_EQ(writer.text(), Dumped(expected));
  std::string appended;
  AppendJsonString(text, &appended);
  ASSERT_EQ("{\"text\":" + appended + "}\n", Dumped(expected));
}

TEST(JsonWriterTest, TextsAreEscapedAsNlohmannDumpsThem) {
  const std::string texts[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      "controls \x01\x08\x09\x0a\x0c\x0d\x1f and DEL \x7f"s,
      "a zero \0 inside"s,
      "UTF-8: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xbd\xa0\xe5\xa5\xbd",
      "C1 \xc2\x85 kept",
      "lone continuation \x80 and \xbf",
      "bad leads \xc0\x80 \xc1\xbf \xf5\x80\x80\x80 \xff",
      "surrogate \xed\xa0\x80 and overlong \xe0\x80\xaf",
      "beyond U+10FFFF \xf4\x90\x80\x80",
      "cut short \xe2\x82 then text",
      "cut at the end \xf0\x9f\x98",
      "twelve bytes",  // the eight-byte scan's tail
      "0123456\"89abcdef\\",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ExpectEscapedAsDumped(text);
  }
}

TEST(JsonWriterTest, FieldsOfEveryKindInTheirOrder) {
  nlohmann::ordered_json expected;
  expected["log"] = "session";
  expected["min"] = std::numeric_limits<int64_t>::min();
  expected["max"] = std::numeric_limits<int64_t>::max();
  expected["unsigned"] = std::numeric_limits<uint64_t>::max();
  expected["zero"] = 0;
  expected["yes"] = true;
  expected["no"] = false;
  expected["none"] = nullptr;
  expected["empty"] = nullptr;
  expected["duration"] = nullptr;
  expected["seq"] = 7;
  std::string into = "kept ";
  JsonWriter writer(&into);
  writer.Begin();
  writer.Field("log", "session");
  writer.Field("min", std::numeric_limits<int64_t>::min());
  writer.Field("max", std::numeric_limits<int64_t>::max());
  writer.Field("unsigned", std::numeric_limits<uint64_t>::max());
  writer.Field("zero", 0);
  writer.Field("yes", true);
  writer.Field("no", false);
  writer.Field("none", nullptr);
  writer.TextOrNull("empty", "");
  writer.NumberOrNull("duration", std::nullopt);
  writer.NumberOrNull("seq", 7);
  writer.End();
  EXPECT_EQ(into, "kept " + Dumped(expected));
}

// A text longer than the writer escapes at once (64 KiB, a large system
// block's) is escaped in pieces: the same bytes whatever character or broken
// sequence lies where a piece ends.
TEST(JsonWriterTest, LongTextsAreEscapedAsOneWhereverTheirPiecesEnd) {
  const std::string around[] = {
      "\xf0\x9f\x98\x80",         "\xe2\x82\xac", "\xe2\x82 cut", "\x80\x80\x80\x80\x80\x80",
      "\xf0\x9f\x98\x80\x80\x80", "\\\"\t\x01"};
  for (const std::string& middle : around) {
    for (size_t before = (1 << 16) - 7; before <= (1 << 16) + 1; ++before) {
      SCOPED_TRACE(::testing::Message() << before << " " << middle.size());
      ExpectEscapedAsDumped(std::string(before, 'a') + middle + std::string(70000, 'b'));
    }
  }
}

}  // namespace
}  // namespace vqlog::cli
