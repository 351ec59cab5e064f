// Escapes and names for vqlog's HTML report: every text that comes from the
// logs passes through one of these for the context it lands in. Pure
// functions over UTF-8, tested without the library.
#ifndef DEVEZIVA_CLI_HTML_H_
#define DEVEZIVA_CLI_HTML_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::cli {

// text as HTML element text or as a quoted attribute value: & < > " ' become
// character references, and control characters other than tab and line feed
// show as \xNN (a CR LF pair, or a lone CR, becomes one line feed).
std::string HtmlText(std::string_view text);

// A JSON text made safe to stand inside a <script> element: every <, > and &
// becomes its \u escape, so that neither "</script>" nor "<!--" can appear,
// and U+2028 and U+2029 become \u2028 and \u2029. REQUIRES: json is valid
// JSON; the escapes keep its value.
std::string JsonForScript(std::string_view json);

// The file name (without ".html") of a session's page: letters, digits, -, _,
// { and } stay, every other byte becomes ~ and two hex digits, and a Windows
// device name (CON, NUL, COM1, ...) gets its first letter encoded too, so the
// name is valid and distinct on Windows and Linux. A name longer than 120
// characters is cut and ends with a 64-bit hash of the whole GUID. GUIDs that
// differ in more than letter case give distinct names (cut names: unless
// their hashes collide).
std::string SessionFileName(std::string_view guid);

// name as a relative URL path segment: { and } percent-encoded, the rest of a
// SessionFileName kept.
std::string UrlSegment(std::string_view name);

// FNV-1a, 64 bits, of text, continuing from hash: names and stamps made
// short, never a secret.
uint64_t Fnv1a(std::string_view text, uint64_t hash = 14695981039346656037ull);

// text with its ASCII letters in lower case and every other byte kept: the
// folding of vqlog search -i, so that the report's record search finds what
// it finds.
std::string FoldAscii(std::string_view text);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_HTML_H_
