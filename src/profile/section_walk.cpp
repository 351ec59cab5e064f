#include "profile/section_walk.h"

#include <cstring>
#include <random>
#include <utility>

#include "profile/documents.h"
#include "profile/lines.h"
#include "profile/transaction.h"

namespace vqlog::profile {
namespace {

using internal::Classify;
using internal::Line;

// What the walk reads at a time: large enough that its system calls cost
// nothing against the parse, small against an index of any size.
constexpr size_t kBlock = size_t{1} << 20;

// A value as a read gives it: one pair of matching quotes removed, cut at a
// zero (Parsed::Value).
std::string_view ValueOf(std::string_view raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  return raw.substr(0, raw.find('\0'));
}

// Eight units at once with A-Z folded to a-z, as FoldAscii folds each: a
// byte of A-Z has its 0x20 bit set, every other byte stays.
uint64_t FoldWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t low = word & ~kHighs;
  uint64_t from_a = low + kOnes * (0x80 - 'A');      // high bit: at least 'A'
  uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);  // high bit: past 'Z'
  uint64_t upper = from_a & ~past_z & ~word & kHighs;
  return word | upper >> 2;
}

// A strong mix of 64 bits (the finaliser of SplitMix64).
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

SectionWalk::SectionWalk(const std::string& path, const std::string& version_folder,
                         const std::string_view* keys, size_t count)
    : path_(path),
      version_folder_(version_folder),
      keys_(keys),
      count_(count),
      thread_writes_(internal::ThreadStoredWrites()) {}

SectionWalk::~SectionWalk() = default;

bool SectionWalk::Fill(size_t keep) {
  if (!file_.is_open() || read_ >= limit_) return false;
  // What is left moves to the front; a line longer than the buffer grows it.
  buffer_.erase(0, keep);
  end_ -= keep;
  begin_ -= keep;
  if (buffer_.size() < end_ + kBlock / 2) buffer_.resize(end_ + kBlock);
  size_t want = buffer_.size() - end_;
  if (static_cast<int64_t>(want) > limit_ - read_) want = static_cast<size_t>(limit_ - read_);
  int64_t n = file_.ReadAt(read_, buffer_.data() + end_, want);
  if (n <= 0) {
    // Cut short (another program's doing): the walk ends where the file does.
    limit_ = read_;
    return false;
  }
  read_ += n;
  end_ += static_cast<size_t>(n);
  return true;
}

bool SectionWalk::NextLine(std::string_view* line) {
  for (;;) {
    std::string_view text(buffer_.data(), end_);
    size_t stop = internal::LineEnd<char>(text, begin_);
    if (stop < end_) {
      *line = text.substr(begin_, stop - begin_);
      // A CR LF ends one line and leaves an empty one, which reads as blank.
      begin_ = stop + 1;
      return true;
    }
    if (Fill(begin_)) continue;
    if (begin_ == end_) return false;
    *line = text.substr(begin_, end_ - begin_);
    begin_ = end_;
    return true;
  }
}

void SectionWalk::StartWhole() {
  whole_ = true;
  file_.Close();
  buffer_ = std::string();
  reader_ = std::make_unique<Transaction>(path_, version_folder_);
  names_ = reader_->SectionNamesWithoutZeros();
}

void SectionWalk::ReadThroughTransaction(std::string_view name, std::string* values) {
  if (reader_) {
    reader_->Refresh();
  } else {
    reader_ = std::make_unique<Transaction>(path_, version_folder_);
  }
  reader_->GetStrings(name, keys_, count_, values);
}

uint64_t SectionWalk::HashOf(std::string_view name) {
  if (seed_ == 0) {
    std::random_device random;
    seed_ = (static_cast<uint64_t>(random()) << 32 ^ random()) | 1;
  }
  uint64_t hash = Mix(seed_ ^ name.size());
  while (!name.empty()) {
    uint64_t word = 0;
    size_t n = name.size() < 8 ? name.size() : 8;
    std::memcpy(&word, name.data(), n);
    name.remove_prefix(n);
    hash = Mix(hash ^ FoldWord(word));
  }
  if (hash == 0) hash = 1;
  if ((seen_count_ + 1) * 4 > seen_.size() * 3) {
    // Sized for a section of 128 bytes at first: an index of the writers'
    // sections (about 240 bytes each) never grows the table.
    size_t size = seen_.empty() ? 1024 : seen_.size() * 2;
    while (seen_.empty() && size < static_cast<size_t>(limit_ / 128)) size *= 2;
    std::vector<uint64_t> old = std::move(seen_);
    seen_.assign(size, 0);
    for (uint64_t h : old) {
      if (h == 0) continue;
      size_t at = h & (size - 1);
      while (seen_[at] != 0) at = (at + 1) & (size - 1);
      seen_[at] = h;
    }
  }
  // The slot is wanted once the section is read: fetched meanwhile.
  __builtin_prefetch(&seen_[hash & (seen_.size() - 1)]);
  return hash;
}

bool SectionWalk::SeenBefore(uint64_t hash) {
  size_t mask = seen_.size() - 1;
  size_t at = hash & mask;
  while (seen_[at] != 0) {
    // Two names of one hash: the Transaction tells them apart.
    if (seen_[at] == hash) return true;
    at = (at + 1) & mask;
  }
  seen_[at] = hash;
  ++seen_count_;
  return false;
}

void SectionWalk::ReadEntries(std::string* values, bool keep) {
  uint64_t found = 0;
  size_t left = keep ? count_ : 0;
  std::string_view text;
  while (NextLine(&text)) {
    // Classify's reading of a line, with the entry's '=' found by memchr.
    size_t first = 0;
    while (first < text.size() && internal::IsBlank(text[first])) ++first;
    if (first == text.size() || text[first] == ';') continue;
    if (text[first] == '[') {
      Line line;
      line.end = text.size();
      Classify<char>(text, &line);
      header_.assign(text.substr(line.name_begin, line.name_end - line.name_begin));
      have_header_ = true;
      return;
    }
    if (left == 0) continue;
    const void* equals = std::memchr(text.data() + first, '=', text.size() - first);
    if (equals == nullptr) continue;
    size_t key_end = static_cast<size_t>(static_cast<const char*>(equals) - text.data());
    size_t value_begin = key_end + 1, value_end = text.size();
    internal::TrimRange<char>(text, &first, &key_end);
    internal::TrimRange<char>(text, &value_begin, &value_end);
    std::string_view key = text.substr(first, key_end - first);
    // The first entry of each key wins, as GetStrings reads it.
    for (size_t i = 0; i < count_; ++i) {
      if ((found >> i & 1) != 0 || !internal::SameName<char>(key, keys_[i])) continue;
      found |= uint64_t{1} << i;
      --left;
      values[i].assign(ValueOf(text.substr(value_begin, value_end - value_begin)));
      break;
    }
  }
}

bool SectionWalk::Next(std::string_view* name, std::string* values) {
  if (!opened_) {
    opened_ = true;
    if (platform::kOpenFilesStayReplaceable) {
      if (!file_.Open(path_, platform::File::Mode::kRead)) return false;
      // The length the open saw, where it tells it: the walk's end.
      limit_ = file_.OpenedLength();
      if (limit_ < 0) limit_ = file_.Length();
      if (limit_ <= 0 || !Fill(0)) return false;
    } else {
      // Read whole and let go at once: the walk must not keep writers from
      // replacing the file while its caller handles a section.
      platform::FileStamp stamp;
      if (!platform::ReadWholeFile(path_, &buffer_, &stamp)) return false;
      limit_ = read_ = static_cast<int64_t>(buffer_.size());
      end_ = buffer_.size();
    }
    std::string_view start(buffer_.data(), end_);
    if (start.substr(0, internal::kUtf16Mark.size()) == internal::kUtf16Mark) {
      StartWhole();
    } else if (start.substr(0, internal::kUtf8Mark.size()) == internal::kUtf8Mark) {
      begin_ = internal::kUtf8Mark.size();
    }
  }
  if (whole_) {
    if (next_name_ >= names_.size()) return false;
    *name = names_[next_name_++];
    ReadThroughTransaction(*name, values);
    return true;
  }
  own_writes_ = own_writes_ || internal::ThreadStoredWrites() != thread_writes_;
  // The lines before the first header belong to no section.
  if (!have_header_) ReadEntries(values, false);
  while (have_header_) {
    std::swap(name_, header_);
    have_header_ = false;
    for (size_t i = 0; i < count_; ++i) values[i].clear();
    // A name with a zero is no name a caller can ask for: passed over, as
    // SectionNamesWithoutZeros leaves it out; so is the empty name.
    bool listed = !name_.empty() && name_.find('\0') == std::string::npos;
    uint64_t hash = listed ? HashOf(name_) : 0;
    ReadEntries(values, listed && !own_writes_);
    if (!listed) continue;
    if (SeenBefore(hash) || own_writes_) ReadThroughTransaction(name_, values);
    *name = name_;
    return true;
  }
  file_.Close();
  return false;
}

}  // namespace vqlog::profile
