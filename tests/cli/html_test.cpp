// The report's escapes and names, each for the context it serves.
#include "output/html.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vqlog::cli {
namespace {

// One function serves both element text and quoted attributes, so quotes are escaped along with
// markup. An & is escaped even where it already begins an entity, so that the reader sees the text
// as it was logged. CR LF and a lone CR become one line feed, and other controls are spelled out.
TEST(HtmlTest, TextAndAttributesEscapeMarkupQuotesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"it's & more", "it&#39;s &amp; more"},
      {"&amp;", "&amp;amp;"},
      {"one\r\ntwo\rthree\nfour\tfive", "one\ntwo\nthree\nfour\tfive"},
      {std::string("bell\x07 del\x7F", 10), "bell\\x07 del\\x7f"},
      {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
  };
  for (const auto& [text, html] : cases) EXPECT_EQ(HtmlText(text), html) << text;
}

TEST(HtmlTest, JsonInAScriptCannotCloseItOrOpenAComment) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["</script><script>alert(1)</script>"])",
       R"(["\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"])"},
      {R"(["<!-- x -->"])", R"(["\u003c!-- x --\u003e"])"},
      {R"({"a&b":1})", R"({"a\u0026b":1})"},
      {"[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"(["\u2028\u2029"])"},
      {R"([1,"plain"])", R"([1,"plain"])"},
  };
  for (const auto& [json, safe] : cases) EXPECT_EQ(JsonForScript(json), safe) << json;
}

// Bytes outside a small set become ~ and two hex digits. Windows device names are matched in any
// case and lose their first letter to an escape (C is 43), but CONSOLE is no device and stays.
TEST(HtmlTest, SessionFileNamesAreSafeOnWindowsAndLinux) {
  const std::pair<std::string, std::string> cases[] = {
      {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"},
      {"a_b-c", "a_b-c"},
      {"\"><img src=x>", "~22~3E~3Cimg~20src~3Dx~3E"},
      {"a:b*c?d|e<f>g", "a~3Ab~2Ac~3Fd~7Ce~3Cf~3Eg"},
      {"..", "~2E~2E"},
      {"name. ", "name~2E~20"},
      {"CON", "~43ON"},
      {"nul", "~6Eul"},
      {"com1", "~63om1"},
      {"CONSOLE", "CONSOLE"},
      {"caf\xC3\xA9", "caf~C3~A9"},
      {"", "~"},
  };
  for (const auto& [guid, name] : cases) EXPECT_EQ(SessionFileName(guid), name) << guid;

  // The longest GUIDs make names of at most 120 characters, still distinct.
  std::set<std::string> names;
  for (char c : std::string("abc")) {
    // Escaped in full, 126 percent signs would take 378 characters. The three GUIDs differ in
    // their last character only, so cutting the name short alone would give all three the same
    // file.
    std::string guid(126, '%');
    guid += c;
    std::string name = SessionFileName(guid);
    EXPECT_LE(name.size(), 120u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  // A ~ passes through a URL as it is, so the escapes of a file name need no second encoding in a
  // link; the braces do.
  EXPECT_EQ(UrlSegment("{A-1}~20"), "%7BA-1%7D~20");
}

TEST(HtmlTest, FoldAsciiLowersAsciiLettersOnly) {
  EXPECT_EQ(FoldAscii("Sent C:\\Driver-2.4.1.MSI"), "sent c:\\driver-2.4.1.msi");
  // As vqlog search -i folds: letters beyond ASCII keep their case.
  EXPECT_EQ(FoldAscii("\xC3\x9C"
                      "BERNEHMEN \xE7\xBD\x91\xE7\xBB\x9C"),
            "\xC3\x9C"
            "bernehmen \xE7\xBD\x91\xE7\xBB\x9C");
  EXPECT_EQ(FoldAscii(""), "");
}

}  // namespace
}  // namespace vqlog::cli
