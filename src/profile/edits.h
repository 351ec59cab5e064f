// Pure edits of a profile text, in place.
//
// Each edit parses the text it is given, replaces, inserts or removes the
// lines it concerns and keeps every other unit as it was; new lines end in
// CR LF. Names and values arrive in the text's code units, with spaces
// already trimmed from section and key arguments; they are written raw.
#ifndef DEVEZIVA_PROFILE_EDITS_H_
#define DEVEZIVA_PROFILE_EDITS_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "profile/lines.h"

namespace vqlog::profile::internal {

// ascii in the units Char. REQUIRES: ascii is zero-terminated 7-bit text.
template <typename Char>
Text<Char> Literal(const char* ascii) {
  Text<Char> out;
  for (; *ascii != '\0'; ++ascii) out.push_back(static_cast<Char>(*ascii));
  return out;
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

}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_EDITS_H_
