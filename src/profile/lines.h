// Lines of a profile text: the classifier and the parser.
//
// A text is a run of code units: bytes, or UTF-16 units for a file that
// starts with FF FE. Everything here is a pure function of the text, generic
// over the unit type, and works on positions in it; nothing is copied.
#ifndef DEVEZIVA_PROFILE_LINES_H_
#define DEVEZIVA_PROFILE_LINES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::profile::internal {

template <typename Char>
using Text = std::basic_string<Char>;
template <typename Char>
using View = std::basic_string_view<Char>;

// No such line or position.
constexpr size_t kNone = static_cast<size_t>(-1);

// True for the blanks trimmed around names, values and brackets in the file:
// space, tab and vertical tab. Arguments lose only spaces (see TrimSpaces).
template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t' || c == '\v';
}

// True for a unit that ends a line. Any CR or LF does: CR LF, a lone CR and a
// lone LF are all breaks.
template <typename Char>
bool IsBreak(Char c) {
  return c == '\r' || c == '\n';
}

// c with A-Z folded to a-z; every other unit as it is.
template <typename Char>
Char FoldAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// True when a and b are the same name: equal after folding A-Z to a-z.
template <typename Char>
bool SameName(View<Char> a, View<Char> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

// The end of the content of the line that holds pos: the first break at or
// after pos, or text.size(). REQUIRES: pos <= text.size().
template <typename Char>
size_t LineEnd(View<Char> text, size_t pos) {
  if constexpr (sizeof(Char) == 1) {
    // Eight bytes at a time up to the word that holds a CR or an LF: a
    // byte equal to one of them leaves a zero byte in word ^ it.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (pos + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      uint64_t cr = word ^ (kOnes * '\r');
      uint64_t lf = word ^ (kOnes * '\n');
      if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs) break;
      pos += 8;
    }
  }
  while (pos < text.size() && !IsBreak(text[pos])) ++pos;
  return pos;
}

// The start of the line after the one whose content ends at end: past its
// break (CR LF counts as one), or text.size() when it has none.
// REQUIRES: end is a LineEnd of text.
template <typename Char>
size_t NextLine(View<Char> text, size_t end) {
  if (end >= text.size()) return text.size();
  return end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
}

// True when the line content [begin, end) opens a section: its first
// non-blank unit is '['. REQUIRES: begin <= end <= text.size().
template <typename Char>
bool IsHeaderLine(View<Char> text, size_t begin, size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  return begin < end && text[begin] == '[';
}

enum class LineKind {
  kBlank,    // nothing but blanks
  kComment,  // first non-blank is ';'
  kHeader,   // first non-blank is '[': opens a section
  kEntry,    // key=value
  kText,     // anything else: belongs to its section but names no key
};

// One line of a text, as positions in it.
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

  // True when a line break follows the content.
  bool terminated() const { return next > end; }
};

// Shrinks [*begin, *end) of text by the blanks at both ends.
// REQUIRES: *begin <= *end <= text.size().
template <typename Char>
void TrimRange(View<Char> text, size_t* begin, size_t* end) {
  while (*begin < *end && IsBlank(text[*begin])) ++*begin;
  while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

// Sets line->kind and, for a header or an entry, its name (and value) ranges.
// A header's name ends at the first ']' (or the end of the line); an entry's
// key ends at the first '='. REQUIRES: line->begin and line->end delimit a
// line's content in text (no break inside).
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
    // Whatever follows the closing bracket is ignored.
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

// The name a header line gives: after '[', up to the first ']' or the end of
// the line, trimmed. A view into text. REQUIRES: [begin, end) is the content
// of a header line of text.
template <typename Char>
View<Char> HeaderName(View<Char> text, size_t begin, size_t end) {
  Line line;
  line.begin = begin;
  line.end = end;
  Classify(text, &line);
  return text.substr(line.name_begin, line.name_end - line.name_begin);
}

// A text split into classified lines, in order; a last line without a break
// counts, an empty text has none. Views text, which must outlive it and stay
// unchanged; the views it returns point into text.
template <typename Char>
class Parsed {
 public:
  explicit Parsed(View<Char> text) { Assign(text); }

  // Parses text instead, keeping the room the lines took (a walk parses
  // one section after another).
  void Assign(View<Char> text) {
    text_ = text;
    lines_.clear();
    size_t pos = 0;
    while (pos < text.size()) {
      Line line;
      line.begin = pos;
      line.end = LineEnd(text, pos);
      line.next = NextLine(text, line.end);
      Classify(text, &line);
      lines_.push_back(line);
      pos = line.next;
    }
  }

  const std::vector<Line>& lines() const { return lines_; }
  // REQUIRES: index < lines().size().
  const Line& line(size_t index) const { return lines_[index]; }

  // A header's section name or an entry's key, trimmed.
  View<Char> Name(const Line& line) const {
    return text_.substr(line.name_begin, line.name_end - line.name_begin);
  }

  // An entry's value as the file holds it, trimmed.
  View<Char> RawValue(const Line& line) const {
    return text_.substr(line.value_begin, line.value_end - line.value_begin);
  }

  // An entry's value as it is read: trimmed, one pair of matching quotes
  // removed, and cut at a zero unit.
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

}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_LINES_H_
