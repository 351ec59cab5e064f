// The profile engine.
//
// Each call reads the whole file, works on its text with the pure functions
// of the first half of this file, and stores the file again only when a write
// changed its bytes. Edits are made in place: a write replaces, inserts or
// removes the lines it concerns and keeps every other byte as it was.
//
// The text is handled in the file's own code units (bytes, or UTF-16 units
// for a file that starts with FF FE), so that an edit of a UTF-16 file keeps
// every character the library's single-byte text could not express. Only the
// arguments and the results are converted.
#include "platform/profile/profile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vqlog::profile {
namespace {

// ---------------------------------------------------------------------------
// Lines.

template <typename Char>
using Text = std::basic_string<Char>;
template <typename Char>
using View = std::basic_string_view<Char>;
// The code unit of a text type, for the generic lambdas given to Visit.
template <typename T>
using CharOf = typename std::remove_cvref_t<T>::value_type;

constexpr size_t kNone = static_cast<size_t>(-1);

// Blanks around names, values and brackets in the file. Arguments lose only
// spaces (see TrimSpaces).
template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t' || c == '\v';
}

// Any CR or LF ends a line: CR LF, a lone CR and a lone LF are all breaks.
template <typename Char>
bool IsBreak(Char c) {
  return c == '\r' || c == '\n';
}

template <typename Char>
Char FoldAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool SameName(View<Char> a, View<Char> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

enum class LineKind {
  kBlank,    // nothing but blanks
  kComment,  // first non-blank is ';'
  kHeader,   // first non-blank is '[': opens a section
  kEntry,    // key=value
  kText,     // anything else: belongs to its section but names no key
};

struct Line {
  size_t begin = 0;  // first unit of the line
  size_t end = 0;    // end of its content, before the line break
  size_t next = 0;   // first unit of the following line
  LineKind kind = LineKind::kBlank;
  // kHeader: the section name; kEntry: the key. Trimmed.
  size_t name_begin = 0;
  size_t name_end = 0;
  // kEntry: the value, trimmed (quotes are removed when it is read).
  size_t value_begin = 0;
  size_t value_end = 0;

  bool terminated() const { return next > end; }
};

template <typename Char>
void TrimRange(View<Char> text, size_t* begin, size_t* end) {
  while (*begin < *end && IsBlank(text[*begin])) ++*begin;
  while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

template <typename Char>
void Classify(View<Char> text, Line* line) {
  size_t first = line->begin;
  while (first < line->end && IsBlank(text[first])) ++first;
  if (first == line->end) {
    line->kind = LineKind::kBlank;
    return;
  }
  if (text[first] == ';') {
    line->kind = LineKind::kComment;
    return;
  }
  if (text[first] == '[') {
    // The name ends at the first ']' (or the end of the line); whatever
    // follows the bracket is ignored.
    line->kind = LineKind::kHeader;
    line->name_begin = first + 1;
    line->name_end = line->name_begin;
    while (line->name_end < line->end && text[line->name_end] != ']') {
      ++line->name_end;
    }
    TrimRange(text, &line->name_begin, &line->name_end);
    return;
  }
  size_t equals = first;
  while (equals < line->end && text[equals] != '=') ++equals;
  if (equals == line->end) {
    line->kind = LineKind::kText;
    return;
  }
  line->kind = LineKind::kEntry;
  line->name_begin = first;
  line->name_end = equals;
  TrimRange(text, &line->name_begin, &line->name_end);
  line->value_begin = equals + 1;
  line->value_end = line->end;
  TrimRange(text, &line->value_begin, &line->value_end);
}

// A file's text split into classified lines. Views text, which must outlive
// it and stay unchanged.
template <typename Char>
class Parsed {
 public:
  explicit Parsed(View<Char> text) : text_(text) {
    size_t pos = 0;
    while (pos < text.size()) {
      Line line;
      line.begin = pos;
      line.end = pos;
      while (line.end < text.size() && !IsBreak(text[line.end])) ++line.end;
      line.next = line.end;
      if (line.next < text.size()) {
        bool crlf =
            text[line.next] == '\r' && line.next + 1 < text.size() && text[line.next + 1] == '\n';
        line.next += crlf ? 2 : 1;
      }
      Classify(text, &line);
      lines_.push_back(line);
      pos = line.next;
    }
  }

  const std::vector<Line>& lines() const { return lines_; }
  const Line& line(size_t index) const { return lines_[index]; }

  View<Char> Name(const Line& line) const {
    return text_.substr(line.name_begin, line.name_end - line.name_begin);
  }

  // The value as the file holds it, trimmed.
  View<Char> RawValue(const Line& line) const {
    return text_.substr(line.value_begin, line.value_end - line.value_begin);
  }

  // The value as it is read: trimmed, one pair of matching quotes removed,
  // and cut at a zero unit.
  View<Char> Value(const Line& line) const {
    View<Char> value = RawValue(line);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value.substr(0, value.find(Char(0)));
  }

  // The header of the first section called name, or kNone. Lines before the
  // first header belong to no section and are never found.
  size_t FindSection(View<Char> name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].kind == LineKind::kHeader && SameName(Name(lines_[i]), name)) {
        return i;
      }
    }
    return kNone;
  }

  // One past the last line of the section whose header is at header.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != LineKind::kHeader) ++i;
    return i;
  }

  // The first entry called key in the section at header, or kNone. Comment
  // lines are no entries, so a key starting with ';' is never found.
  size_t FindKey(size_t header, View<Char> key) const {
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (lines_[i].kind == LineKind::kEntry && SameName(Name(lines_[i]), key)) {
        return i;
      }
    }
    return kNone;
  }

  // The line a new key of the section at header follows: its last entry or
  // text line, or the header itself. Comments and blank lines after the last
  // entry stay after the new key.
  size_t LastEntry(size_t header) const {
    size_t last = header;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (lines_[i].kind == LineKind::kEntry || lines_[i].kind == LineKind::kText) {
        last = i;
      }
    }
    return last;
  }

  // Where the text after line index starts: the end of the text past the
  // last line.
  size_t StartOf(size_t index) const {
    return index < lines_.size() ? lines_[index].begin : text_.size();
  }

 private:
  View<Char> text_;
  std::vector<Line> lines_;
};

// ---------------------------------------------------------------------------
// Reading and editing a text. Names and values arrive in the text's code
// units, with spaces already trimmed from section and key arguments.

template <typename Char>
Text<Char> Literal(const char* ascii) {
  Text<Char> out;
  for (; *ascii != '\0'; ++ascii) out.push_back(static_cast<Char>(*ascii));
  return out;
}

template <typename Char>
std::optional<Text<Char>> ReadValue(View<Char> text, View<Char> section, View<Char> key) {
  Parsed<Char> parsed(text);
  size_t header = parsed.FindSection(section);
  if (header == kNone) return std::nullopt;
  size_t entry = parsed.FindKey(header, key);
  if (entry == kNone) return std::nullopt;
  return Text<Char>(parsed.Value(parsed.line(entry)));
}

// Section names in file order, duplicates included. A section with the empty
// name is left out: in a list of zero-terminated names it would end the list.
template <typename Char>
std::vector<Text<Char>> SectionNames(View<Char> text) {
  Parsed<Char> parsed(text);
  std::vector<Text<Char>> names;
  for (const Line& line : parsed.lines()) {
    if (line.kind == LineKind::kHeader && line.name_end > line.name_begin) {
      names.emplace_back(parsed.Name(line));
    }
  }
  return names;
}

// The keys of the first section called section, in file order.
template <typename Char>
std::vector<Text<Char>> KeyNames(View<Char> text, View<Char> section) {
  Parsed<Char> parsed(text);
  std::vector<Text<Char>> names;
  size_t header = parsed.FindSection(section);
  if (header == kNone) return names;
  for (size_t i = header + 1, end = parsed.SectionEnd(header); i < end; ++i) {
    if (parsed.line(i).kind == LineKind::kEntry) {
      names.emplace_back(parsed.Name(parsed.line(i)));
    }
  }
  return names;
}

// Appends a section with its lines at the end of text, after a line break if
// the last line lacks one. A UTF-16 file holding nothing but its mark counts
// as such an unfinished line (mark_is_text).
template <typename Char>
void AppendSection(Text<Char>* text, View<Char> section, const std::vector<Text<Char>>& lines,
                   bool mark_is_text) {
  const Text<Char> crlf = Literal<Char>("\r\n");
  bool at_line_start = text->empty() ? !mark_is_text : IsBreak(text->back());
  if (!at_line_start) *text += crlf;
  text->push_back('[');
  *text += section;
  text->push_back(']');
  *text += crlf;
  for (const Text<Char>& line : lines) *text += line + crlf;
}

// Sets key in the first section called section to value: rewrites the line
// of the first such key (keeping its spelling) unless the file already holds
// exactly that value there, or inserts one after the section's last entry, or
// appends a new section.
template <typename Char>
void SetValue(Text<Char>* text, View<Char> section, View<Char> key, View<Char> value,
              bool mark_is_text) {
  Parsed<Char> parsed(*text);
  const Text<Char> crlf = Literal<Char>("\r\n");
  size_t header = parsed.FindSection(section);
  if (header == kNone) {
    Text<Char> line(key);
    line.push_back('=');
    line += value;
    AppendSection(text, section, {line}, mark_is_text);
    return;
  }
  size_t entry = parsed.FindKey(header, key);
  if (entry != kNone) {
    const Line& old = parsed.line(entry);
    if (parsed.RawValue(old) == value) return;  // already so: the line stays
    Text<Char> line(parsed.Name(old));
    line.push_back('=');
    line += value;
    line += crlf;
    text->replace(old.begin, old.next - old.begin, line);
    return;
  }
  const Line& after = parsed.line(parsed.LastEntry(header));
  Text<Char> line = after.terminated() ? Text<Char>() : crlf;
  line += key;
  line.push_back('=');
  line += value;
  line += crlf;
  text->insert(after.next, line);
}

// Removes the line of the first key called key in the first section called
// section, if there is one.
template <typename Char>
void DeleteKey(Text<Char>* text, View<Char> section, View<Char> key) {
  Parsed<Char> parsed(*text);
  size_t header = parsed.FindSection(section);
  if (header == kNone) return;
  size_t entry = parsed.FindKey(header, key);
  if (entry == kNone) return;
  const Line& line = parsed.line(entry);
  text->erase(line.begin, line.next - line.begin);
}

// Removes the first section called section: its header, entries and blank
// lines, and the blank lines that set it off from what precedes it. Comment
// lines inside it stay where they are.
template <typename Char>
void DeleteSection(Text<Char>* text, View<Char> section) {
  Parsed<Char> parsed(*text);
  size_t header = parsed.FindSection(section);
  if (header == kNone) return;
  size_t first = header;
  while (first > 0 && parsed.line(first - 1).kind == LineKind::kBlank) --first;
  size_t end = parsed.SectionEnd(header);
  Text<Char> out = text->substr(0, parsed.StartOf(first));
  for (size_t i = header + 1; i < end; ++i) {
    const Line& line = parsed.line(i);
    if (line.kind == LineKind::kComment) {
      out.append(*text, line.begin, line.next - line.begin);
    }
  }
  out.append(*text, parsed.StartOf(end), Text<Char>::npos);
  *text = std::move(out);
}

// Replaces the entries of the first section called section with lines, put
// right after its header; its comments and blank lines stay. Appends the
// section if it is missing.
template <typename Char>
void ReplaceSection(Text<Char>* text, View<Char> section, const std::vector<Text<Char>>& lines,
                    bool mark_is_text) {
  Parsed<Char> parsed(*text);
  size_t header = parsed.FindSection(section);
  if (header == kNone) {
    AppendSection(text, section, lines, mark_is_text);
    return;
  }
  const Text<Char> crlf = Literal<Char>("\r\n");
  const Line& head = parsed.line(header);
  Text<Char> out = text->substr(0, head.next);
  if (!head.terminated() && !lines.empty()) out += crlf;
  for (const Text<Char>& line : lines) out += line + crlf;
  size_t end = parsed.SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    const Line& line = parsed.line(i);
    if (line.kind == LineKind::kComment || line.kind == LineKind::kBlank) {
      out.append(*text, line.begin, line.next - line.begin);
    }
  }
  out.append(*text, parsed.StartOf(end), Text<Char>::npos);
  *text = std::move(out);
}

// ---------------------------------------------------------------------------
// Files and their encodings.

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

enum class Encoding {
  kAnsi,      // single-byte text as it is
  kUtf8Mark,  // single-byte text after a UTF-8 mark, which is skipped and kept
  kUtf16,     // UTF-16LE after the mark FF FE
};

// A file's text in its own code units, without its mark.
struct Document {
  Encoding encoding = Encoding::kAnsi;
  std::string narrow;    // unless kUtf16
  std::u16string wide;   // kUtf16
  std::string odd_byte;  // a UTF-16 file's odd last byte, kept as it is
};

Document Decode(std::string bytes) {
  Document doc;
  std::string_view view = bytes;
  if (view.substr(0, kUtf16Mark.size()) == kUtf16Mark) {
    doc.encoding = Encoding::kUtf16;
    view.remove_prefix(kUtf16Mark.size());
    doc.wide.reserve(view.size() / 2);
    for (size_t i = 0; i + 1 < view.size(); i += 2) {
      doc.wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(view[i]) |
                                               static_cast<unsigned char>(view[i + 1]) << 8));
    }
    if (view.size() % 2 != 0) doc.odd_byte = view.substr(view.size() - 1);
  } else if (view.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    doc.encoding = Encoding::kUtf8Mark;
    doc.narrow = bytes.substr(kUtf8Mark.size());
  } else {
    doc.narrow = std::move(bytes);
  }
  return doc;
}

std::string Encode(const Document& doc) {
  switch (doc.encoding) {
    case Encoding::kAnsi:
      return doc.narrow;
    case Encoding::kUtf8Mark:
      return std::string(kUtf8Mark) + doc.narrow;
    case Encoding::kUtf16:
      break;
  }
  std::string bytes(kUtf16Mark);
  bytes.reserve(bytes.size() + doc.wide.size() * 2 + doc.odd_byte.size());
  for (char16_t unit : doc.wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes + doc.odd_byte;
}

// The library's text in a document's code units, and back.
std::string Units(std::string_view text, const std::string&) { return std::string(text); }
std::u16string Units(std::string_view text, const std::u16string&) {
  return platform::TextToWide(std::string(text));
}
std::string ToText(std::string units) { return units; }
std::string ToText(const std::u16string& units) { return platform::WideToText(units); }

// Calls fn with the document's text, whichever its code units.
template <typename Fn>
decltype(auto) Visit(Document* doc, Fn&& fn) {
  if (doc->encoding == Encoding::kUtf16) return fn(doc->wide);
  return fn(doc->narrow);
}

// Reads path. False if it cannot be read (missing, a folder, not allowed).
bool Load(const std::string& path, Document* doc) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes)) return false;
  *doc = Decode(std::move(bytes));
  return true;
}

// Applies edit(text, mark_is_text) to the file at path, a missing file being
// an empty one, and stores the result unless its bytes are unchanged. So a
// delete on a missing file leaves an empty file. False if the file exists but
// cannot be read, or cannot be written.
template <typename Edit>
bool EditFile(const std::string& path, Edit&& edit) {
  std::string before;
  bool existed = platform::ReadWholeFile(path, &before);
  if (!existed && platform::PathExists(path)) return false;
  Document doc = Decode(before);
  bool mark_is_text = doc.encoding == Encoding::kUtf16;
  Visit(&doc, [&](auto& text) { edit(&text, mark_is_text); });
  std::string after = Encode(doc);
  if (existed && after == before) return true;
  return platform::WriteWholeFile(path, after);
}

// ---------------------------------------------------------------------------
// The caller's buffers.

// Section and key arguments lose their leading and trailing spaces; other
// blanks count.
std::string_view TrimSpaces(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string_view();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// The default as it is returned: null means empty, trailing spaces go, and
// so does one pair of matching quotes around it.
std::string_view DefaultText(const char* default_value) {
  std::string_view text = default_value != nullptr ? default_value : "";
  size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

// Copies as much of text as fits with its zero. Returns the characters
// copied.
uint32_t CopyString(std::string_view text, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  size_t count = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = '\0';
  return static_cast<uint32_t>(count);
}

// Copies names as a list: each followed by a zero, then one more zero.
// Returns the characters written without the last zero. The list is written
// whole only if it fits with a byte to spare; otherwise (an exact fit too) it
// is cut to size - 2 characters and closed with two zeros, so its last name
// may be cut, and size - 2 is returned; a buffer of 1 or 2 bytes gets only
// zeros. An empty list is a single zero.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list.push_back('\0');
  }
  if (names.empty() || size <= 2) {
    std::fill_n(buffer, std::min<uint32_t>(size, names.empty() ? 1 : 2), '\0');
    return 0;
  }
  if (list.size() + 1 < size) {
    std::copy_n(list.data(), list.size(), buffer);
    buffer[list.size()] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  std::copy_n(list.data(), size - 2, buffer);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

template <typename Char>
std::vector<std::string> ToTexts(const std::vector<Text<Char>>& names) {
  std::vector<std::string> texts;
  texts.reserve(names.size());
  for (const Text<Char>& name : names) texts.push_back(ToText(name));
  return texts;
}

// The integer a value reads as: blanks, a sign, an optional base prefix
// 0x, 0o or 0b (lower case), then digits up to the first one that does not
// belong to the base. The arithmetic wraps modulo 2^32; no digits is 0.
uint32_t ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
        base = 16;
        break;
      case 'o':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;
  }
  return negative ? 0u - total : total;
}

// The lines of a WritePrivateProfileSection key list: zero-terminated
// strings up to an empty one.
std::vector<std::string> KeyList(const char* keys) {
  std::vector<std::string> lines;
  for (const char* p = keys; *p != '\0'; p += std::strlen(p) + 1) {
    lines.emplace_back(p);
  }
  return lines;
}

}  // namespace

uint32_t GetInt(const char* section, const char* key, int32_t default_value,
                const std::string& path) {
  // The value is read into a 30-character buffer, so only its first 29
  // characters count. An empty value gives the default.
  char text[30];
  uint32_t length = GetString(section, key, "", text, sizeof text, path);
  if (length == 0) return static_cast<uint32_t>(default_value);
  return ParseInteger(std::string_view(text, length));
}

uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                   uint32_t size, const std::string& path) {
  if (buffer == nullptr) return 0;
  Document doc;
  bool loaded = Load(path, &doc);
  if (section == nullptr && !loaded) return CopyList({}, buffer, size);
  if (!loaded) return CopyString(DefaultText(default_value), buffer, size);
  if (section == nullptr) {
    return Visit(&doc, [&](const auto& text) {
      using Char = CharOf<decltype(text)>;
      return CopyList(ToTexts(SectionNames<Char>(text)), buffer, size);
    });
  }
  std::string_view section_name = TrimSpaces(section);
  if (key == nullptr) {
    std::vector<std::string> names = Visit(&doc, [&](const auto& text) {
      using Char = CharOf<decltype(text)>;
      return ToTexts(KeyNames<Char>(text, Units(section_name, text)));
    });
    if (names.empty()) {
      return CopyString(DefaultText(default_value), buffer, size);
    }
    return CopyList(names, buffer, size);
  }
  std::optional<std::string> value = Visit(&doc, [&](const auto& text) {
    using Char = CharOf<decltype(text)>;
    std::optional<Text<Char>> found =
        ReadValue<Char>(text, Units(section_name, text), Units(TrimSpaces(key), text));
    return found ? std::optional<std::string>(ToText(*found)) : std::nullopt;
  });
  return CopyString(value ? std::string_view(*value) : DefaultText(default_value), buffer, size);
}

uint32_t GetSectionNames(char* buffer, uint32_t size, const std::string& path) {
  if (buffer == nullptr) return 0;
  Document doc;
  if (!Load(path, &doc)) return CopyList({}, buffer, size);
  return Visit(&doc, [&](const auto& text) {
    using Char = CharOf<decltype(text)>;
    return CopyList(ToTexts(SectionNames<Char>(text)), buffer, size);
  });
}

bool WriteString(const char* section, const char* key, const char* value, const std::string& path) {
  if (section == nullptr) return false;
  std::string_view section_name = TrimSpaces(section);
  return EditFile(path, [&](auto* text, bool mark_is_text) {
    using Char = CharOf<decltype(*text)>;
    Text<Char> name = Units(section_name, *text);
    if (key == nullptr) {
      DeleteSection<Char>(text, name);
    } else if (value == nullptr) {
      DeleteKey<Char>(text, name, Units(TrimSpaces(key), *text));
    } else {
      SetValue<Char>(text, name, Units(TrimSpaces(key), *text), Units(value, *text), mark_is_text);
    }
  });
}

bool WriteSection(const char* section, const char* keys, const std::string& path) {
  if (section == nullptr) return false;
  std::string_view section_name = TrimSpaces(section);
  std::vector<std::string> lines = keys != nullptr ? KeyList(keys) : std::vector<std::string>();
  return EditFile(path, [&](auto* text, bool mark_is_text) {
    using Char = CharOf<decltype(*text)>;
    Text<Char> name = Units(section_name, *text);
    if (keys == nullptr) {
      DeleteSection<Char>(text, name);
      return;
    }
    std::vector<Text<Char>> units;
    for (const std::string& line : lines) units.push_back(Units(line, *text));
    ReplaceSection<Char>(text, name, units, mark_is_text);
  });
}

}  // namespace vqlog::profile
