// The section table of a profile text, with its hash index.
#ifndef DEVEZIVA_PROFILE_SECTIONS_H_
#define DEVEZIVA_PROFILE_SECTIONS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "profile/bucket_table.h"
#include "profile/edits.h"
#include "profile/lines.h"

namespace vqlog::profile::internal {

// Chunk c of a table, kNoChunk for none.
constexpr uint32_t kNoChunk = static_cast<uint32_t>(-1);

// The start of every name's hash in this process: drawn at random, so that a
// file cannot be made of many names that share one hash (which would make
// each lookup walk them all).
inline uint64_t NameHashSeed() {
  static const uint64_t seed = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32 ^ random()) ^ 14695981039346656037ull;
  }();
  return seed;
}

// The hash under which a section name is found: FNV-1a of its units folded
// as SameName folds them, so that names SameName calls equal hash alike,
// from this process's seed.
template <typename Char>
uint64_t NameHash(View<Char> name) {
  uint64_t hash = NameHashSeed();
  for (Char c : name) {
    hash ^= static_cast<uint64_t>(FoldAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

// A text kept in sections, owned by the table.
//
// The text is cut into chunks at its header lines: chunk 0 holds what comes
// before the first header (often nothing), every other chunk one header and
// the lines up to the next. Every edit concerns one section, so it is made
// with the functions of edits.h on that chunk's text alone, and the text of the
// whole stays the chunks joined in order. Sections are found by a hash of
// their folded names; a chunk is parsed into lines only when it is used.
//
// The text as stored is kept in one buffer. Units that an edit adds at the
// very end of the text are appended to that buffer, so that the stored part
// stays a prefix of it and the edit can reach the file as an append; a chunk
// edited otherwise moves to a scratch buffer and the file must be replaced.
//
// The views and the lines it returns are valid until the next edit or Mark
// call (and, for Parse, the next Parse). Movable, not copyable; one thread at a
// time, reads included (they cache).
template <typename Char>
class Sections {
 public:
  using Unit = Char;

  // Takes text in as the text stored in the file.
  explicit Sections(Text<Char> text)
      : store_(std::move(text)), stored_size_(store_.size()), initial_size_(store_.size()) {
    // Room for a section at every '[' (in an index most are headers), so
    // that the table and the hash grow once; no more than a section of 32
    // units would take, whatever a text of brackets holds.
    size_t sections = std::min<size_t>(std::count(store_.begin(), store_.end(), Char('[')),
                                       store_.size() / 32);
    // With room for as many more as the text's room (platform::ReadRoom)
    // takes in sections, so that a start does not move the table.
    chunks_.reserve(sections + sections / 64 + 16);
    by_hash_.Reserve(sections + sections / 64 + 16);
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
    uint32_t next = NextInWalk(name);
    found_name_.assign(name);
    found_valid_ = true;
    found_ = next;
    if (next != kNoChunk) return found_;
    const BucketTable::Bucket* bucket = by_hash_.Find(NameHash(name));
    if (bucket == nullptr) return found_;
    for (uint32_t c = bucket->head; c != kNoChunk; c = chunks_[c].same) {
      ++name_steps_;
      if (SameName(NameOf(c), name)) return found_ = c;
    }
    return found_;
  }

  // The name as the first section called name spells it in the text, or
  // nothing when there is no such section.
  std::optional<View<Char>> Spelling(View<Char> name) const {
    uint32_t c = Find(name);
    if (c == kNoChunk || c == 0) return std::nullopt;
    return NameOf(c);
  }

  // The steps taken in the hash since the table was made: one per section
  // entered or removed, one per section that Find compares with its name,
  // however many sections share a name. For tests, which bound it to show
  // that the work grows with the text, not its square.
  uint64_t name_steps() const { return name_steps_; }

  // The text of chunk c. REQUIRES: c is a live chunk (0, or from Find).
  View<Char> TextOf(uint32_t c) const {
    const Chunk& chunk = chunks_[c];
    const Text<Char>& buffer = chunk.in_scratch ? scratch_ : store_;
    return View<Char>(buffer.data() + chunk.begin, chunk.size);
  }

  // The lines of chunk c, its header at line 0 (chunk 0 has none). Valid
  // until the next edit or parse. REQUIRES: c is a live chunk.
  const Parsed<Char>& Parse(uint32_t c) const {
    if (parsed_chunk_ != c || !parsed_) {
      if (parsed_) {
        parsed_->Assign(TextOf(c));
      } else {
        parsed_.emplace(TextOf(c));
      }
      parsed_chunk_ = c;
      parsed_units_ += chunks_[c].size;
    }
    return *parsed_;
  }

  // True when the chunks parsed since the table was made add up to at least
  // the text it was made of: reading it again would cost no more than the
  // reads it has served.
  bool read_through() const { return parsed_units_ >= initial_size_; }

  // Calls fn with the name of every section, in file order.
  template <typename Fn>
  void ForEachName(Fn&& fn) const {
    for (uint32_t c = chunks_[0].next; c != kNoChunk; c = chunks_[c].next) fn(NameOf(c));
  }

  // The edits, each as the function of the same name in edits.h does it on
  // the whole text.
  void SetValue(View<Char> section, View<Char> key, View<Char> value, bool mark_is_text) {
    uint32_t c = Find(section);
    Edit(c != kNoChunk ? c : last_, [&](Text<Char>* text) {
      internal::SetValue<Char>(text, section, key, value, mark_is_text);
    });
  }

  void DeleteKey(View<Char> section, View<Char> key) {
    uint32_t c = Find(section);
    if (c == kNoChunk) return;
    Edit(c, [&](Text<Char>* text) { internal::DeleteKey<Char>(text, section, key); });
  }

  void ReplaceSection(View<Char> section, const std::vector<Text<Char>>& lines, bool mark_is_text) {
    uint32_t c = Find(section);
    Edit(c != kNoChunk ? c : last_, [&](Text<Char>* text) {
      internal::ReplaceSection<Char>(text, section, lines, mark_is_text);
    });
  }

  // Removes the first section called section: its header, entries and blank
  // lines, and the blank lines that set it off from what precedes it (the
  // end of the chunk before). Comment lines inside it stay where they are,
  // but for its reserves of reserve_width units (none when 0).
  void DeleteSection(View<Char> section, size_t reserve_width = 0) {
    uint32_t c = Find(section);
    if (c == kNoChunk) return;
    Text<Char> comments;
    {
      const Parsed<Char>& parsed = Parse(c);
      View<Char> text = TextOf(c);
      for (const Line& line : parsed.lines()) {
        if (line.kind == LineKind::kComment && !IsReserve(text, line, reserve_width))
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

  // Sets key in the first section called section to value, as SetValue
  // does, but where the section lacks key and holds a reserve of width units
  // after its last entry, the entry takes the first such reserve's place,
  // padded with blanks to its width (which the reader trims). When nothing
  // else has changed the text, the entry is written over the stored text in
  // place: Patch() tells where, and the file can take it without moving a
  // byte. A reserve is a comment line of exactly width units that ends in a
  // blank: ';' and blanks as written, or an entry whose first unit did not
  // reach the file.
  void SetValueInReserve(View<Char> section, View<Char> key, View<Char> value, size_t width,
                         bool mark_is_text) {
    uint32_t c = Find(section);
    size_t at = kNone;
    // An entry of one line only: one that breaks takes no reserve.
    bool one_line = std::none_of(key.begin(), key.end(), IsBreak<Char>) &&
                    std::none_of(value.begin(), value.end(), IsBreak<Char>);
    if (c != kNoChunk && c != 0 && one_line && key.size() + 1 + value.size() <= width) {
      const Parsed<Char>& parsed = Parse(c);
      View<Char> text = TextOf(c);
      if (parsed.FindKey(0, key) == kNone) {
        for (size_t i = parsed.LastEntry(0) + 1; i < parsed.lines().size(); ++i) {
          if (IsReserve(text, parsed.line(i), width)) {
            at = parsed.line(i).begin;
            break;
          }
        }
      }
    }
    if (at == kNone) {
      SetValue(section, key, value, mark_is_text);
      return;
    }
    Text<Char> entry(key);
    entry.push_back('=');
    entry += value;
    entry.resize(width, ' ');
    Chunk& chunk = chunks_[c];
    if (!changed_ && !chunk.in_scratch && chunk.begin + at + width <= stored_size_) {
      store_.replace(chunk.begin + at, width, entry);
      patch_begin_ = chunk.begin + at;
      patch_size_ = width;
      changed_ = true;
      parsed_.reset();
      return;
    }
    Edit(c, [&](Text<Char>* text) { text->replace(at, width, entry); });
  }

  // True when the only change since the text was last stored is one entry
  // written over the stored text (SetValueInReserve): Patch() units from
  // PatchBegin() replace as many in the file.
  bool patched() const { return patch_size_ != 0 && !rewrite_ && store_.size() == stored_size_; }
  size_t PatchBegin() const { return patch_begin_; }
  View<Char> Patch() const { return View<Char>(store_).substr(patch_begin_, patch_size_); }

  // After the file has received Patch() in place.
  void MarkPatched() {
    patch_size_ = 0;
    changed_ = false;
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
    patch_size_ = 0;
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
    patch_size_ = 0;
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
    uint32_t same = kNoChunk;  // the live sections with the same hash, in file order
    uint32_t same_prev = kNoChunk;
    bool in_scratch = false;
  };

  // True when line of text is a reserve of width units (SetValueInReserve).
  static bool IsReserve(View<Char> text, const Line& line, size_t width) {
    return width != 0 && line.kind == LineKind::kComment && line.end - line.begin == width &&
           text[line.begin] == ';' && IsBlank(text[line.end - 1]);
  }

  // A walk in file order asks for the section after the one found last:
  // that one is the answer when it is called name and no section before it
  // in its hash is (looked at a few back; beyond that the hash decides, so
  // that many sections of one name cost no more than through the hash).
  // kNoChunk when it is not known to be.
  uint32_t NextInWalk(View<Char> name) const {
    constexpr int kLookBack = 4;
    if (found_ == kNoChunk || found_ >= chunks_.size()) return kNoChunk;
    uint32_t c = chunks_[found_].next;
    if (c == kNoChunk || !SameName(NameOf(c), name)) return kNoChunk;
    int steps = 0;
    for (uint32_t p = chunks_[c].same_prev; p != kNoChunk; p = chunks_[p].same_prev) {
      if (++steps > kLookBack || SameName(NameOf(p), name)) return kNoChunk;
    }
    return c;
  }

  View<Char> NameOf(uint32_t c) const {
    View<Char> text = TextOf(c);
    return HeaderName(text, 0, LineEnd(text, 0));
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
    // An entry written over the stored text reaches the file in place only
    // on its own: with any other change the file is replaced.
    if (patch_size_ != 0) rewrite_ = true;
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
      size_t end = LineEnd(text, pos);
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

  // Adds the units [begin, begin + size) of a buffer as the lines that
  // follow chunk after: the units up to the first header go to chunk after
  // (which must end where they begin), each header starts a chunk. New
  // sections are entered in the hash when they end up last (behind their
  // namesakes).
  void AddChunks(uint32_t after, bool in_scratch, size_t begin, size_t size) {
    const Text<Char>& buffer = in_scratch ? scratch_ : store_;
    View<Char> text(buffer.data() + begin, size);
    uint32_t current = after;
    size_t chunk_begin = 0;
    // New sections at the end are entered in the hash once all are cut, a
    // few ahead of each entry asked of the memory.
    bool at_end = last_ == after;
    uint32_t first_new = static_cast<uint32_t>(chunks_.size());
    auto close = [&](size_t end) {
      if (current == after) {
        chunks_[after].size += end - chunk_begin;
      } else {
        chunks_[current].size = end - chunk_begin;
      }
    };
    // A header line is one whose first unit but blanks is '[': each '['
    // is looked at, the lines between them are passed over at once.
    for (size_t open = 0; (open = FindBracket(text, open)) != kNone;) {
      size_t pos = open;
      while (pos > 0 && IsBlank(text[pos - 1])) --pos;
      if (pos != 0 && !IsBreak(text[pos - 1])) {
        ++open;
        continue;
      }
      size_t end = LineEnd(text, open);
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
      open = end;
    }
    close(text.size());
    if (!at_end) return;
    constexpr uint32_t kAhead = 8;
    auto count = static_cast<uint32_t>(chunks_.size());
    for (uint32_t c = first_new; c < count; ++c) {
      if (c + kAhead < count) by_hash_.Prefetch(chunks_[c + kAhead].hash);
      EnterLast(c);
    }
  }

  // The first '[' of text at or after from, or kNone.
  static size_t FindBracket(View<Char> text, size_t from) {
    if (from >= text.size()) return kNone;
    if constexpr (sizeof(Char) == 1) {
      const void* at = std::memchr(text.data() + from, '[', text.size() - from);
      return at == nullptr ? kNone : static_cast<size_t>(static_cast<const Char*>(at) - text.data());
    } else {
      size_t at = text.find(Char('['), from);
      return at == View<Char>::npos ? kNone : at;
    }
  }

  // Puts chunk index into the file order after chunk at (the caller enters
  // a section that becomes the last one in the hash).
  void LinkAfter(uint32_t at, uint32_t index) {
    Chunk& chunk = chunks_[index];
    chunk.prev = at;
    chunk.next = chunks_[at].next;
    if (chunk.next != kNoChunk) chunks_[chunk.next].prev = index;
    chunks_[at].next = index;
    if (last_ == at) last_ = index;
  }

  // Enters section chunk c in the hash after every section of its hash.
  void EnterLast(uint32_t c) {
    Chunk& chunk = chunks_[c];
    chunk.same = chunk.same_prev = kNoChunk;
    ++name_steps_;
    auto [bucket, inserted] = by_hash_.Insert(chunk.hash, c, c);
    if (inserted) return;
    chunks_[bucket->tail].same = c;
    chunk.same_prev = bucket->tail;
    bucket->tail = c;
  }

  // Takes section chunk c out of the file order and the hash.
  void Unlink(uint32_t c) {
    Chunk& chunk = chunks_[c];
    chunks_[chunk.prev].next = chunk.next;
    if (chunk.next != kNoChunk) chunks_[chunk.next].prev = chunk.prev;
    if (last_ == c) last_ = chunk.prev;
    BucketTable::Bucket& bucket = *by_hash_.Find(chunk.hash);
    ++name_steps_;
    if (chunk.same_prev == kNoChunk) {
      bucket.head = chunk.same;
    } else {
      chunks_[chunk.same_prev].same = chunk.same;
    }
    if (chunk.same == kNoChunk) {
      bucket.tail = chunk.same_prev;
    } else {
      chunks_[chunk.same].same_prev = chunk.same_prev;
    }
    if (bucket.head == kNoChunk) by_hash_.Erase(&bucket);
    chunk.prev = chunk.next = chunk.same = chunk.same_prev = kNoChunk;
    ++dead_;
  }

  void RebuildHashes() {
    by_hash_.Clear();
    for (uint32_t c = chunks_[0].next; c != kNoChunk; c = chunks_[c].next) EnterLast(c);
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
  size_t initial_size_ = 0;
  Text<Char> scratch_;
  std::vector<Chunk> chunks_;
  uint32_t last_ = 0;
  size_t dead_ = 0;
  // The first and the last live section of each hash, so that a section is
  // entered and removed in constant time, however many share its name.
  BucketTable by_hash_;
  bool changed_ = false;
  bool rewrite_ = false;
  // The entry written over the stored text in place, if any.
  size_t patch_begin_ = 0;
  size_t patch_size_ = 0;
  mutable uint32_t parsed_chunk_ = kNoChunk;
  mutable std::optional<Parsed<Char>> parsed_;
  mutable Text<Char> found_name_;
  mutable uint32_t found_ = kNoChunk;
  mutable bool found_valid_ = false;
  mutable uint64_t name_steps_ = 0;
  mutable uint64_t parsed_units_ = 0;
};
}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_SECTIONS_H_
