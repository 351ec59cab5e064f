// The profile engine.
//
// A file is read once into a Document: its text, in the file's own code
// units (bytes, or UTF-16 units for a file that starts with FF FE, so that an
// edit keeps every character the library's single-byte text could not
// express), cut into sections. The pure functions of the first part of this
// file work on the text of one section; edits are made in place: a write
// replaces, inserts or removes the lines it concerns and keeps every other
// byte as it was. Only the arguments and the results are converted.
//
// A Document is kept between calls while the file's stamp shows it
// unchanged, and a transaction stores its writes with one append or one
// replacement of the file.
#include "profile/profile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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
// A text kept in sections.
//
// The text is cut into chunks at its header lines: chunk 0 holds what comes
// before the first header (often nothing), every other chunk one header and
// the lines up to the next. Every edit concerns one section, so it is made
// with the functions above on that chunk's text alone, and the text of the
// whole stays the chunks joined in order. Sections are found by a hash of
// their folded names; a chunk is parsed into lines only when it is used.
//
// The text as stored is kept in one buffer. Units that an edit adds at the
// very end of the text are appended to that buffer, so that the stored part
// stays a prefix of it and the edit can reach the file as an append; a chunk
// edited otherwise moves to a scratch buffer and the file must be replaced.

constexpr uint32_t kNoChunk = static_cast<uint32_t>(-1);

template <typename Char>
uint64_t NameHash(View<Char> name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (Char c : name) {
    hash ^= static_cast<uint64_t>(FoldAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

// The name a header line gives: after '[', up to the first ']' or the end of
// the line, trimmed. REQUIRES: the line is a header.
template <typename Char>
View<Char> HeaderName(View<Char> text, size_t begin, size_t end) {
  Line line;
  line.begin = begin;
  line.end = end;
  Classify(text, &line);
  return text.substr(line.name_begin, line.name_end - line.name_begin);
}

template <typename Char>
class Sections {
 public:
  using Unit = Char;

  explicit Sections(Text<Char> text) : store_(std::move(text)), stored_size_(store_.size()) {
    chunks_.push_back(Chunk{});
    last_ = 0;
    AddChunks(0, false, 0, store_.size());
  }

  Sections(Sections&&) = default;
  Sections& operator=(Sections&&) = default;

  // The first section called name, or kNoChunk. The last answer is kept
  // until the next edit: readers ask for one section's keys in a row.
  uint32_t Find(View<Char> name) const {
    if (found_valid_ && View<Char>(found_name_) == name) return found_;
    found_name_.assign(name);
    found_valid_ = true;
    found_ = kNoChunk;
    auto it = by_hash_.find(NameHash(name));
    if (it == by_hash_.end()) return found_;
    for (uint32_t c = it->second; c != kNoChunk; c = chunks_[c].same) {
      if (SameName(NameOf(c), name)) return found_ = c;
    }
    return found_;
  }

  View<Char> TextOf(uint32_t c) const {
    const Chunk& chunk = chunks_[c];
    const Text<Char>& buffer = chunk.in_scratch ? scratch_ : store_;
    return View<Char>(buffer.data() + chunk.begin, chunk.size);
  }

  // The lines of a chunk, its header at line 0 (chunk 0 has none). Valid
  // until the next edit or parse.
  const Parsed<Char>& Parse(uint32_t c) const {
    if (parsed_chunk_ != c || !parsed_) {
      parsed_.emplace(TextOf(c));
      parsed_chunk_ = c;
    }
    return *parsed_;
  }

  // Calls fn with the name of every section, in file order.
  template <typename Fn>
  void ForEachName(Fn&& fn) const {
    for (uint32_t c = chunks_[0].next; c != kNoChunk; c = chunks_[c].next) fn(NameOf(c));
  }

  // The edits, each as the function of the same name does it on the whole
  // text.
  void SetValue(View<Char> section, View<Char> key, View<Char> value, bool mark_is_text) {
    uint32_t c = Find(section);
    Edit(c != kNoChunk ? c : last_, [&](Text<Char>* text) {
      profile::SetValue<Char>(text, section, key, value, mark_is_text);
    });
  }

  void DeleteKey(View<Char> section, View<Char> key) {
    uint32_t c = Find(section);
    if (c == kNoChunk) return;
    Edit(c, [&](Text<Char>* text) { profile::DeleteKey<Char>(text, section, key); });
  }

  void ReplaceSection(View<Char> section, const std::vector<Text<Char>>& lines, bool mark_is_text) {
    uint32_t c = Find(section);
    Edit(c != kNoChunk ? c : last_, [&](Text<Char>* text) {
      profile::ReplaceSection<Char>(text, section, lines, mark_is_text);
    });
  }

  // Removes the first section called section: its header, entries and blank
  // lines, and the blank lines that set it off from what precedes it (the
  // end of the chunk before). Comment lines inside it stay where they are.
  void DeleteSection(View<Char> section) {
    uint32_t c = Find(section);
    if (c == kNoChunk) return;
    Text<Char> comments;
    {
      const Parsed<Char>& parsed = Parse(c);
      View<Char> text = TextOf(c);
      for (const Line& line : parsed.lines()) {
        if (line.kind == LineKind::kComment)
          comments.append(text.substr(line.begin, line.next - line.begin));
      }
    }
    uint32_t before = chunks_[c].prev;
    View<Char> old = TextOf(before);
    size_t keep = old.size();
    {
      const Parsed<Char>& parsed = Parse(before);
      size_t first = parsed.lines().size();
      while (first > 0 && parsed.line(first - 1).kind == LineKind::kBlank) --first;
      keep = parsed.StartOf(first);
    }
    Unlink(c);
    changed_ = rewrite_ = true;
    found_valid_ = false;
    if (keep != old.size() || !comments.empty()) {
      Text<Char> text(old.substr(0, keep));
      text += comments;
      MoveToScratch(before, text);
    }
    parsed_.reset();
  }

  // True when an edit changed the text since it was last stored.
  bool changed() const { return changed_; }
  // True when every edit since then added units at the end: the text is
  // the stored text followed by Appended().
  bool appendable() const { return !rewrite_; }
  View<Char> Appended() const { return View<Char>(store_).substr(stored_size_); }

  // The whole text.
  Text<Char> Joined() const {
    size_t size = 0;
    for (uint32_t c = 0; c != kNoChunk; c = chunks_[c].next) size += chunks_[c].size;
    Text<Char> text;
    text.reserve(size);
    for (uint32_t c = 0; c != kNoChunk; c = chunks_[c].next) text += TextOf(c);
    return text;
  }

  // After the file has received Appended().
  void MarkAppended() {
    stored_size_ = store_.size();
    changed_ = false;
  }

  // After the file has been replaced with text, which is Joined().
  void MarkReplaced(Text<Char> text) {
    store_ = std::move(text);
    scratch_.clear();
    size_t at = 0;
    for (uint32_t c = 0; c != kNoChunk; c = chunks_[c].next) {
      chunks_[c].begin = at;
      chunks_[c].in_scratch = false;
      at += chunks_[c].size;
    }
    stored_size_ = store_.size();
    changed_ = rewrite_ = false;
    parsed_.reset();
    found_valid_ = false;
    if (dead_ > chunks_.size() / 2) Compact();
  }

 private:
  struct Chunk {
    size_t begin = 0;  // in store_ or scratch_
    size_t size = 0;
    uint64_t hash = 0;
    uint32_t prev = kNoChunk;  // the live chunks in file order
    uint32_t next = kNoChunk;
    uint32_t same = kNoChunk;  // the next live section with the same hash
    bool in_scratch = false;
  };

  View<Char> NameOf(uint32_t c) const {
    View<Char> text = TextOf(c);
    size_t end = 0;
    while (end < text.size() && !IsBreak(text[end])) ++end;
    return HeaderName(text, 0, end);
  }

  // Applies edit to a copy of chunk c's text and takes the result in: by
  // appending, when it only adds at the end of the whole text, else in the
  // scratch buffer.
  template <typename EditFn>
  void Edit(uint32_t c, EditFn&& edit) {
    View<Char> old = TextOf(c);
    Text<Char> text(old);
    edit(&text);
    if (View<Char>(text) == old) return;
    changed_ = true;
    parsed_.reset();
    found_valid_ = false;
    const Chunk& chunk = chunks_[c];
    if (!rewrite_ && c == last_ && !chunk.in_scratch && chunk.begin + chunk.size == store_.size() &&
        text.size() > old.size() && View<Char>(text).substr(0, old.size()) == old) {
      size_t from = chunk.size;
      store_.append(text, old.size(), Text<Char>::npos);
      chunks_[c].size = text.size();
      Split(c, from);
      return;
    }
    rewrite_ = true;
    MoveToScratch(c, text);
  }

  void MoveToScratch(uint32_t c, View<Char> text) {
    chunks_[c].begin = scratch_.size();
    chunks_[c].size = text.size();
    chunks_[c].in_scratch = true;
    scratch_ += text;
    Split(c, 0);
  }

  // Cuts chunk c again at header lines that an edit may have added (a value
  // holding a line break and a bracket, or a new section), looking at the
  // lines that start at or after unit from.
  void Split(uint32_t c, size_t from) {
    Chunk& chunk = chunks_[c];
    View<Char> text = TextOf(c);
    // Back to the start of the line that holds from.
    while (from > 0 && !IsBreak(text[from - 1])) --from;
    size_t first_header = kNone;
    for (size_t pos = from; pos < text.size();) {
      size_t end = pos;
      while (end < text.size() && !IsBreak(text[end])) ++end;
      bool skip = pos == 0 && c != 0;  // the chunk's own header
      if (!skip && IsHeaderLine(text, pos, end)) {
        first_header = pos;
        break;
      }
      pos = NextLine(text, end);
    }
    if (first_header == kNone) return;
    size_t begin = chunk.begin + first_header;
    size_t size = chunk.size - first_header;
    bool in_scratch = chunk.in_scratch;
    chunk.size = first_header;
    bool at_end = c == last_;
    AddChunks(c, in_scratch, begin, size);
    if (!at_end) RebuildHashes();
  }

  static bool IsHeaderLine(View<Char> text, size_t begin, size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    return begin < end && text[begin] == '[';
  }

  static size_t NextLine(View<Char> text, size_t end) {
    if (end >= text.size()) return text.size();
    return end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }

  // Adds the units [begin, begin + size) of a buffer as the lines that
  // follow chunk after: the units up to the first header go to chunk after
  // (which must end where they begin), each header starts a chunk. New
  // sections are entered in the hash when they end up last.
  void AddChunks(uint32_t after, bool in_scratch, size_t begin, size_t size) {
    const Text<Char>& buffer = in_scratch ? scratch_ : store_;
    View<Char> text(buffer.data() + begin, size);
    uint32_t current = after;
    size_t chunk_begin = 0;
    auto close = [&](size_t end) {
      if (current == after) {
        chunks_[after].size += end - chunk_begin;
      } else {
        chunks_[current].size = end - chunk_begin;
      }
    };
    for (size_t pos = 0; pos < text.size();) {
      size_t end = pos;
      while (end < text.size() && !IsBreak(text[end])) ++end;
      if (IsHeaderLine(text, pos, end)) {
        close(pos);
        Chunk chunk;
        chunk.begin = begin + pos;
        chunk.in_scratch = in_scratch;
        chunk.hash = NameHash(HeaderName(text, pos, end));
        uint32_t index = static_cast<uint32_t>(chunks_.size());
        chunks_.push_back(chunk);
        LinkAfter(current, index);
        current = index;
        chunk_begin = pos;
      }
      pos = NextLine(text, end);
    }
    close(text.size());
  }

  // Puts chunk index into the file order after chunk at; a section that
  // becomes the last one is entered in the hash behind its namesakes.
  void LinkAfter(uint32_t at, uint32_t index) {
    Chunk& chunk = chunks_[index];
    chunk.prev = at;
    chunk.next = chunks_[at].next;
    if (chunk.next != kNoChunk) chunks_[chunk.next].prev = index;
    chunks_[at].next = index;
    if (last_ == at) {
      last_ = index;
      auto [it, inserted] = by_hash_.try_emplace(chunk.hash, index);
      if (!inserted) {
        uint32_t tail = it->second;
        while (chunks_[tail].same != kNoChunk) tail = chunks_[tail].same;
        chunks_[tail].same = index;
      }
    }
  }

  // Takes section chunk c out of the file order and the hash.
  void Unlink(uint32_t c) {
    Chunk& chunk = chunks_[c];
    chunks_[chunk.prev].next = chunk.next;
    if (chunk.next != kNoChunk) chunks_[chunk.next].prev = chunk.prev;
    if (last_ == c) last_ = chunk.prev;
    auto it = by_hash_.find(chunk.hash);
    if (it->second == c) {
      if (chunk.same == kNoChunk) {
        by_hash_.erase(it);
      } else {
        it->second = chunk.same;
      }
    } else {
      uint32_t before = it->second;
      while (chunks_[before].same != c) before = chunks_[before].same;
      chunks_[before].same = chunk.same;
    }
    chunk.prev = chunk.next = chunk.same = kNoChunk;
    ++dead_;
  }

  void RebuildHashes() {
    by_hash_.clear();
    std::unordered_map<uint64_t, uint32_t> tails;
    for (uint32_t c = chunks_[0].next; c != kNoChunk; c = chunks_[c].next) {
      chunks_[c].same = kNoChunk;
      auto [it, inserted] = tails.try_emplace(chunks_[c].hash, c);
      if (inserted) {
        by_hash_.emplace(chunks_[c].hash, c);
      } else {
        chunks_[it->second].same = c;
        it->second = c;
      }
    }
  }

  // Drops the chunks of deleted sections from the table.
  void Compact() {
    std::vector<Chunk> live;
    live.reserve(chunks_.size() - dead_);
    for (uint32_t c = 0; c != kNoChunk; c = chunks_[c].next) {
      Chunk chunk = chunks_[c];
      uint32_t index = static_cast<uint32_t>(live.size());
      chunk.prev = index == 0 ? kNoChunk : index - 1;
      chunk.next = kNoChunk;
      if (index > 0) live.back().next = index;
      live.push_back(chunk);
    }
    chunks_ = std::move(live);
    last_ = static_cast<uint32_t>(chunks_.size() - 1);
    dead_ = 0;
    RebuildHashes();
  }

  Text<Char> store_;
  size_t stored_size_ = 0;
  Text<Char> scratch_;
  std::vector<Chunk> chunks_;
  uint32_t last_ = 0;
  size_t dead_ = 0;
  std::unordered_map<uint64_t, uint32_t> by_hash_;
  bool changed_ = false;
  bool rewrite_ = false;
  mutable uint32_t parsed_chunk_ = kNoChunk;
  mutable std::optional<Parsed<Char>> parsed_;
  mutable Text<Char> found_name_;
  mutable uint32_t found_ = kNoChunk;
  mutable bool found_valid_ = false;
};

// ---------------------------------------------------------------------------
// Files, their encodings and the copies kept of them.

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// How long after its last change a file's stamp is trusted on its own. A
// file system stamps with a clock of some grain (two seconds on FAT); a file
// changed again within the same grain, by a writer who keeps its size and
// does not step the time back, would show the same stamp. Until its time is
// this far in the past, a copy is checked against the file's content.
constexpr int64_t kSettleTime = 2'000'000'000;  // nanoseconds

enum class Encoding {
  kAnsi,      // single-byte text as it is
  kUtf8Mark,  // single-byte text after a UTF-8 mark, which is skipped and kept
  kUtf16,     // UTF-16LE after the mark FF FE
};

// A file's text in its own code units, without its mark, and what is known
// of the file it came from.
struct Document {
  Encoding encoding = Encoding::kAnsi;
  std::string odd_byte;                    // a UTF-16 file's odd last byte, kept as it is
  std::optional<Sections<char>> narrow;    // unless kUtf16
  std::optional<Sections<char16_t>> wide;  // kUtf16
  bool exists = false;                     // the file was there; else the text is empty
  platform::FileStamp stamp;
  bool settled = false;  // the stamp alone tells a later change

  template <typename Fn>
  decltype(auto) Visit(Fn&& fn) {
    if (wide) return fn(*wide);
    return fn(*narrow);
  }

  bool mark_is_text() const { return encoding == Encoding::kUtf16; }
};

std::unique_ptr<Document> EmptyDocument() {
  auto doc = std::make_unique<Document>();
  doc->narrow.emplace(std::string());
  return doc;
}

std::unique_ptr<Document> Decode(std::string bytes) {
  auto doc = std::make_unique<Document>();
  std::string_view view = bytes;
  if (view.substr(0, kUtf16Mark.size()) == kUtf16Mark) {
    doc->encoding = Encoding::kUtf16;
    view.remove_prefix(kUtf16Mark.size());
    std::u16string wide;
    wide.reserve(view.size() / 2);
    for (size_t i = 0; i + 1 < view.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(view[i]) |
                                           static_cast<unsigned char>(view[i + 1]) << 8));
    }
    if (view.size() % 2 != 0) doc->odd_byte = view.substr(view.size() - 1);
    doc->wide.emplace(std::move(wide));
  } else if (view.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    doc->encoding = Encoding::kUtf8Mark;
    bytes.erase(0, kUtf8Mark.size());
    doc->narrow.emplace(std::move(bytes));
  } else {
    doc->narrow.emplace(std::move(bytes));
  }
  return doc;
}

void AppendUnits(std::string* bytes, std::u16string_view units) {
  bytes->reserve(bytes->size() + units.size() * 2);
  for (char16_t unit : units) {
    bytes->push_back(static_cast<char>(unit & 0xFF));
    bytes->push_back(static_cast<char>(unit >> 8));
  }
}

enum class LoadResult { kLoaded, kMissing, kUnreadable };

LoadResult Load(const std::string& path, std::unique_ptr<Document>* doc) {
  int64_t now = platform::FileClockNow();
  std::string bytes;
  platform::FileStamp stamp;
  if (!platform::ReadWholeFile(path, &bytes, &stamp)) {
    if (platform::PathExists(path)) return LoadResult::kUnreadable;
    *doc = EmptyDocument();
    return LoadResult::kMissing;
  }
  *doc = Decode(std::move(bytes));
  (*doc)->exists = true;
  (*doc)->stamp = stamp;
  (*doc)->settled = now - stamp.modified >= kSettleTime;
  return LoadResult::kLoaded;
}

// The files read last, unchanged since, each taken out by the transaction
// that uses it and put back when it ends. A transaction nested in another
// one (a viewer's call while a read delivers a record) finds nothing here
// and reads the file itself.
class KeptFiles {
 public:
  static KeptFiles& Instance() {
    static KeptFiles* kept = new KeptFiles;  // never destroyed: hosts may log at exit
    return *kept;
  }

  // The kept copy of path if it is still the file, else the file read anew.
  // With verify false, a kept copy is handed out unchecked (*verified
  // false): the caller checks it before it reads.
  LoadResult Take(const std::string& path, bool verify, std::unique_ptr<Document>* doc,
                  bool* verified) {
    std::unique_ptr<Document> kept = Remove(path);
    *verified = true;
    if (kept && kept->settled) {
      platform::FileStamp stamp;
      if (!verify) {
        *verified = false;
        *doc = std::move(kept);
        return LoadResult::kLoaded;
      }
      if (platform::StampOf(path, &stamp) && stamp == kept->stamp) {
        *doc = std::move(kept);
        return LoadResult::kLoaded;
      }
    }
    return Load(path, doc);
  }

  // Keeps doc as the copy of path, unless a later transaction has already
  // put one there.
  void Put(const std::string& path, std::unique_ptr<Document> doc) {
    if (!doc->exists) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.path == path) return;
    }
    entries_.insert(entries_.begin(), Entry{path, std::move(doc)});
    if (entries_.size() > kKept) entries_.pop_back();
  }

  std::unique_ptr<Document> Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path) {
        std::unique_ptr<Document> doc = std::move(it->doc);
        entries_.erase(it);
        return doc;
      }
    }
    return nullptr;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  static constexpr size_t kKept = 4;
  struct Entry {
    std::string path;
    std::unique_ptr<Document> doc;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Counts the writes this process stored, so that a transaction can tell
// cheaply whether one of them may have changed its file.
std::atomic<uint64_t> g_stored_writes{0};

// How long Refresh trusts its copy without looking at the file, when this
// process has stored nothing meanwhile.
constexpr std::chrono::milliseconds kRefreshInterval{10};

// The library's text in a document's code units.
template <typename Char>
Text<Char> Units(std::string_view text) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::string(text);
  } else {
    return platform::TextToWide(std::string(text));
  }
}

std::string_view ToText(std::string_view units) { return units; }
std::string ToText(std::u16string_view units) {
  return platform::WideToText(std::u16string(units));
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
// for_each(put) calls put with every name. Returns the characters written
// without the last zero. The list is written whole only if it fits with a
// byte to spare; otherwise (an exact fit too) it is cut to size - 2
// characters and closed with two zeros, so its last name may be cut, and
// size - 2 is returned; a buffer of 1 or 2 bytes gets only zeros. An empty
// list is a single zero.
template <typename ForEach>
uint32_t CopyList(ForEach&& for_each, char* buffer, uint32_t size) {
  size_t total = 0;
  size_t count = 0;
  for_each([&](std::string_view name) {
    total += name.size() + 1;
    ++count;
  });
  if (count == 0 || size <= 2) {
    std::fill_n(buffer, std::min<uint32_t>(size, count == 0 ? 1 : 2), '\0');
    return 0;
  }
  size_t limit = total + 1 < size ? total : size - 2;
  size_t at = 0;
  for_each([&](std::string_view name) {
    if (at >= limit) return;
    size_t n = std::min(name.size(), limit - at);
    std::copy_n(name.data(), n, buffer + at);
    at += n;
    if (at < limit) buffer[at++] = '\0';
  });
  buffer[limit] = '\0';
  if (limit != total) buffer[size - 1] = '\0';
  return static_cast<uint32_t>(limit);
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

// An argument in a document's code units: a view of it for single-byte
// text, a converted copy for UTF-16.
template <typename Char>
class Arg;

template <>
class Arg<char> {
 public:
  explicit Arg(std::string_view text) : text_(text) {}
  View<char> get() const { return text_; }

 private:
  std::string_view text_;
};

template <>
class Arg<char16_t> {
 public:
  explicit Arg(std::string_view text) : text_(platform::TextToWide(std::string(text))) {}
  View<char16_t> get() const { return text_; }

 private:
  std::u16string text_;
};

template <typename S>
using UnitOf = typename std::remove_cvref_t<S>::Unit;

// One write of a transaction, kept so that it can be made again on a newer
// version of the file. Names are already trimmed of spaces.
struct WriteOp {
  bool whole_section = false;  // WriteSection; else WriteString
  std::string section;
  std::optional<std::string> key;                 // WriteString
  std::optional<std::string> value;               // WriteString
  std::optional<std::vector<std::string>> lines;  // WriteSection: null deletes
};

void Apply(Document* doc, const WriteOp& op) {
  bool mark_is_text = doc->mark_is_text();
  doc->Visit([&](auto& sections) {
    using Char = UnitOf<decltype(sections)>;
    Arg<Char> name(op.section);
    if (op.whole_section ? !op.lines : !op.key) {
      sections.DeleteSection(name.get());
    } else if (op.whole_section) {
      std::vector<Text<Char>> lines;
      for (const std::string& line : *op.lines) lines.emplace_back(Arg<Char>(line).get());
      sections.ReplaceSection(name.get(), lines, mark_is_text);
    } else if (!op.value) {
      sections.DeleteKey(name.get(), Arg<Char>(*op.key).get());
    } else {
      sections.SetValue(name.get(), Arg<Char>(*op.key).get(), Arg<Char>(*op.value).get(),
                        mark_is_text);
    }
  });
}

// The names of the first section called section, in file order.
template <typename Char>
std::vector<View<Char>> KeyNames(const Sections<Char>& sections, View<Char> section) {
  std::vector<View<Char>> names;
  uint32_t c = sections.Find(section);
  if (c == kNoChunk) return names;
  const Parsed<Char>& parsed = sections.Parse(c);
  for (const Line& line : parsed.lines()) {
    if (line.kind == LineKind::kEntry) names.push_back(parsed.Name(line));
  }
  return names;
}

template <typename Char>
std::optional<View<Char>> ReadValue(const Sections<Char>& sections, View<Char> section,
                                    View<Char> key) {
  uint32_t c = sections.Find(section);
  if (c == kNoChunk) return std::nullopt;
  const Parsed<Char>& parsed = sections.Parse(c);
  size_t entry = parsed.FindKey(0, key);
  if (entry == kNone) return std::nullopt;
  return parsed.Value(parsed.line(entry));
}

}  // namespace

struct Transaction::State {
  std::string path;
  std::unique_ptr<Document> doc;
  bool unreadable = false;
  // The copy has been checked against the file. Writes need no check: a
  // commit makes them again on the file as it is, if it is another version.
  bool verified = false;
  std::vector<WriteOp> pending;  // since the last Commit
  // When the copy was last compared with the file, and what this process
  // had stored by then.
  std::chrono::steady_clock::time_point looked;
  uint64_t stored_writes = 0;

  void Begin(bool verify) {
    looked = std::chrono::steady_clock::now();
    stored_writes = g_stored_writes;
    unreadable =
        KeptFiles::Instance().Take(path, verify, &doc, &verified) == LoadResult::kUnreadable;
    if (unreadable) doc = EmptyDocument();
  }

  // Before a read: the copy is the file as it is now.
  Document* Read() {
    if (verified) return doc.get();
    verified = true;
    platform::FileStamp now;
    if (platform::StampOf(path, &now) && now == doc->stamp) return doc.get();
    std::unique_ptr<Document> fresh;
    unreadable = Load(path, &fresh) == LoadResult::kUnreadable;
    if (unreadable) fresh = EmptyDocument();
    for (const WriteOp& op : pending) Apply(fresh.get(), op);
    doc = std::move(fresh);
    return doc.get();
  }

  bool Changed() {
    return doc->Visit([](auto& sections) { return sections.changed(); });
  }

  bool Appendable() {
    return doc->exists && (doc->encoding != Encoding::kUtf16 || doc->odd_byte.empty()) &&
           doc->Visit([](auto& sections) { return sections.appendable(); });
  }

  // Stores the pending writes: on the copy they were made on while the file
  // is still that version, else made again on the file as it is now.
  bool Store() {
    // An append checks on the file it opens that it is still the version of
    // the copy; anything else (nothing to write included) looks first.
    bool append_checks = doc->exists && doc->settled && Changed() && Appendable();
    for (int attempt = 0; attempt < 3; ++attempt) {
      platform::FileStamp now;
      bool present = append_checks || platform::StampOf(path, &now);
      if (append_checks) now = doc->stamp;
      append_checks = false;
      if (present != doc->exists || (present && !(now == doc->stamp && doc->settled))) {
        std::unique_ptr<Document> fresh;
        if (Load(path, &fresh) == LoadResult::kUnreadable) return false;
        for (const WriteOp& op : pending) Apply(fresh.get(), op);
        doc = std::move(fresh);
      }
      if (doc->exists && !Changed()) return true;
      platform::FileStamp stamp;
      bool settled = false;
      if (Appendable()) {
        std::string wide_bytes;
        std::string_view bytes = doc->Visit([&](auto& sections) -> std::string_view {
          auto added = sections.Appended();
          if constexpr (std::is_same_v<UnitOf<decltype(sections)>, char>) {
            return added;
          } else {
            AppendUnits(&wide_bytes, added);
            return wide_bytes;
          }
        });
        platform::AppendResult result =
            platform::AppendToFile(path, bytes, doc->stamp, &stamp, &settled);
        if (result == platform::AppendResult::kChanged) continue;
        if (result == platform::AppendResult::kFailed) return false;
        doc->Visit([](auto& sections) { sections.MarkAppended(); });
      } else {
        bool ok = doc->Visit([&](auto& sections) {
          auto text = sections.Joined();
          std::string encoded;
          std::string_view bytes;
          if constexpr (std::is_same_v<UnitOf<decltype(sections)>, char>) {
            if (doc->encoding == Encoding::kUtf8Mark) {
              encoded = std::string(kUtf8Mark) + text;
              bytes = encoded;
            } else {
              bytes = text;
            }
          } else {
            encoded = kUtf16Mark;
            AppendUnits(&encoded, text);
            encoded += doc->odd_byte;
            bytes = encoded;
          }
          if (!platform::ReplaceWholeFile(path, bytes, &stamp, &settled)) return false;
          sections.MarkReplaced(std::move(text));
          return true;
        });
        if (!ok) return false;
      }
      doc->exists = true;
      doc->stamp = stamp;
      doc->settled = settled;
      ++g_stored_writes;
      return true;
    }
    return false;
  }
};

Transaction::Transaction(const std::string& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->Begin(false);
}

Transaction::~Transaction() {
  // A copy with writes that never reached the file is not the file.
  if (state_->pending.empty() && !state_->unreadable) {
    KeptFiles::Instance().Put(state_->path, std::move(state_->doc));
  }
}

uint32_t Transaction::GetInt(const char* section, const char* key, int32_t default_value) {
  // The value is read into a 30-character buffer, so only its first 29
  // characters count. An empty value gives the default.
  char text[30];
  uint32_t length = GetString(section, key, "", text, sizeof text);
  if (length == 0) return static_cast<uint32_t>(default_value);
  return ParseInteger(std::string_view(text, length));
}

uint32_t Transaction::GetString(const char* section, const char* key, const char* default_value,
                                char* buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  if (section == nullptr) return GetSectionNames(buffer, size);
  std::string_view section_name = TrimSpaces(section);
  return state_->Read()->Visit([&](auto& sections) -> uint32_t {
    using Char = UnitOf<decltype(sections)>;
    Arg<Char> name(section_name);
    if (key == nullptr) {
      std::vector<View<Char>> names = KeyNames(sections, name.get());
      if (names.empty()) return CopyString(DefaultText(default_value), buffer, size);
      return CopyList(
          [&](auto&& put) {
            for (View<Char> n : names) put(ToText(n));
          },
          buffer, size);
    }
    std::optional<View<Char>> value =
        ReadValue(sections, name.get(), Arg<Char>(TrimSpaces(key)).get());
    if (!value) return CopyString(DefaultText(default_value), buffer, size);
    if constexpr (std::is_same_v<Char, char>) {
      return CopyString(*value, buffer, size);
    } else {
      return CopyString(ToText(*value), buffer, size);
    }
  });
}

uint32_t Transaction::GetSectionNames(char* buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  // A section with the empty name is left out: in a list of zero-terminated
  // names it would end the list.
  return state_->Read()->Visit([&](auto& sections) {
    return CopyList(
        [&](auto&& put) {
          sections.ForEachName([&](auto name) {
            if (!name.empty()) put(ToText(name));
          });
        },
        buffer, size);
  });
}

bool Transaction::WriteString(const char* section, const char* key, const char* value) {
  if (section == nullptr || state_->unreadable) return false;
  WriteOp op;
  op.section = TrimSpaces(section);
  if (key != nullptr) {
    op.key = TrimSpaces(key);
    if (value != nullptr) op.value = value;
  }
  Apply(state_->doc.get(), op);
  state_->pending.push_back(std::move(op));
  return true;
}

bool Transaction::WriteSection(const char* section, const char* keys) {
  if (section == nullptr || state_->unreadable) return false;
  WriteOp op;
  op.whole_section = true;
  op.section = TrimSpaces(section);
  if (keys != nullptr) op.lines = KeyList(keys);
  Apply(state_->doc.get(), op);
  state_->pending.push_back(std::move(op));
  return true;
}

bool Transaction::Commit() {
  State& s = *state_;
  if (s.pending.empty()) return true;
  bool ok = s.Store();
  s.pending.clear();
  // A copy whose writes did not reach the file is not the file.
  if (!ok) s.Begin(true);
  return ok;
}

void Transaction::Refresh() {
  State& s = *state_;
  auto time = std::chrono::steady_clock::now();
  if (s.stored_writes == g_stored_writes && time - s.looked < kRefreshInterval) return;
  s.looked = time;
  s.stored_writes = g_stored_writes;
  platform::FileStamp now;
  bool present = platform::StampOf(s.path, &now);
  s.verified = true;
  if (present == s.doc->exists && (!present || now == s.doc->stamp)) return;
  s.Begin(true);
}

void DropKeptFiles() { KeptFiles::Instance().Clear(); }

uint32_t GetInt(const char* section, const char* key, int32_t default_value,
                const std::string& path) {
  return Transaction(path).GetInt(section, key, default_value);
}

uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                   uint32_t size, const std::string& path) {
  if (buffer == nullptr) return 0;
  return Transaction(path).GetString(section, key, default_value, buffer, size);
}

uint32_t GetSectionNames(char* buffer, uint32_t size, const std::string& path) {
  if (buffer == nullptr) return 0;
  return Transaction(path).GetSectionNames(buffer, size);
}

bool WriteString(const char* section, const char* key, const char* value, const std::string& path) {
  Transaction transaction(path);
  return transaction.WriteString(section, key, value) && transaction.Commit();
}

bool WriteSection(const char* section, const char* keys, const std::string& path) {
  Transaction transaction(path);
  return transaction.WriteSection(section, keys) && transaction.Commit();
}

}  // namespace vqlog::profile
