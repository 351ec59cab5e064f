#include "profile/documents.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

namespace vqlog::profile::internal {
namespace {

// How long after its last change a file's stamp is trusted on its own. A
// file system stamps with a clock of some grain (two seconds on FAT); a file
// changed again within the same grain, by a writer who keeps its size and
// does not step the time back, would show the same stamp. Until its time is
// this far in the past, a copy is checked against the file's content.
constexpr int64_t kSettleTime = 2'000'000'000;  // nanoseconds

std::atomic<uint64_t> g_loads{0};

// An even count far from any other counter's.
uint64_t FreshCount() {
  static std::atomic<uint64_t> calls{0};
  std::random_device device;
  uint64_t value = (static_cast<uint64_t>(device()) << 32) ^ device();
  value ^= static_cast<uint64_t>(platform::FileClockNow()) * 0x9E3779B97F4A7C15u;
  value ^= ++calls * 0xC2B2AE3D27D4EB4Fu;
  return (value | (uint64_t{1} << 62)) & ~(uint64_t{1} << 63) & ~uint64_t{1};
}

}  // namespace

namespace versions {

uint64_t Read(const std::string& version_folder, Seen* seen) {
  uint64_t count = 0;
  bool kept = !version_folder.empty() && platform::ReadFolderCount(version_folder, &count);
  if (seen != nullptr) *seen = Seen{true, kept, count};
  if (!kept) return kNotKept;
  // No writer has counted yet (a folder the library has not written to, or
  // a copy of one): the stamp alone tells, as where no count is kept. The
  // first count a writer makes differs from this, and a writer never goes
  // by it (Bump::before gives 0).
  if (count == 0) return kNotKept;
  return count % 2 == 0 ? count : 0;
}

Bump::Bump(const std::string& version_folder, const Seen* seen) : folder_(version_folder) {
  if (seen != nullptr && seen->read) {
    kept_ = seen->kept;
    before_ = seen->raw;
    return;
  }
  kept_ = !folder_.empty() && platform::ReadFolderCount(folder_, &before_);
}

uint64_t Bump::Start() {
  if (!kept_) return kNotKept;
  uint64_t base = before_ == 0 ? FreshCount() : before_ + before_ % 2;
  if (!platform::WriteFolderCount(folder_, base + 1)) return 0;
  done_ = base + 2;
  return done_;
}

Bump::~Bump() {
  if (done_ != 0) platform::WriteFolderCount(folder_, done_);
}

}  // namespace versions

bool IsCurrent(const Document& doc, const platform::FileStamp& now,
               const std::string& version_folder, versions::Seen* seen) {
  if (!(now == doc.stamp)) return false;
  // A caller that keeps no count has the stamp alone to go by.
  if (version_folder.empty()) return true;
  return doc.version != 0 && versions::Read(version_folder, seen) == doc.version;
}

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
    // One byte assigned as such: GCC 12 takes the assignment of a one-byte
    // view here for an overlapping copy (-Wrestrict).
    if (view.size() % 2 != 0) doc->odd_byte.assign(1, view.back());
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

LoadResult Load(const std::string& path, std::unique_ptr<Document>* doc,
               const std::string& version_folder, versions::Seen* seen) {
  int64_t now = platform::FileClockNow();
  // Read before the file: a store that ends meanwhile moves it on.
  uint64_t version = versions::Read(version_folder, seen);
  std::string bytes;
  platform::FileStamp stamp;
  if (!platform::ReadWholeFile(path, &bytes, &stamp)) {
    if (platform::PathExists(path)) return LoadResult::kUnreadable;
    *doc = EmptyDocument();
    return LoadResult::kMissing;
  }
  g_loads.fetch_add(1, std::memory_order_relaxed);
  *doc = Decode(std::move(bytes));
  (*doc)->exists = true;
  (*doc)->stamp = stamp;
  (*doc)->settled = now - stamp.modified >= kSettleTime;
  (*doc)->version = version;
  return LoadResult::kLoaded;
}

uint64_t LoadCount() { return g_loads.load(std::memory_order_relaxed); }

bool ReadThrough(Document& doc) {
  return doc.Visit([](auto& sections) { return sections.read_through(); });
}

KeptFiles& KeptFiles::Instance() {
  static KeptFiles* kept = new KeptFiles;
  return *kept;
}

LoadResult KeptFiles::Take(const std::string& path, bool verify, std::unique_ptr<Document>* doc,
                           bool* verified, const std::string& version_folder,
                           versions::Seen* seen) {
  std::unique_ptr<Document> kept = Remove(path);
  *verified = true;
  if (kept && kept->settled) {
    platform::FileStamp stamp;
    if (!verify) {
      *verified = false;
      *doc = std::move(kept);
      return LoadResult::kLoaded;
    }
    if (platform::StampOf(path, &stamp) && IsCurrent(*kept, stamp, version_folder, seen)) {
      *doc = std::move(kept);
      return LoadResult::kLoaded;
    }
  }
  return Load(path, doc, version_folder, seen);
}

void KeptFiles::Put(const std::string& path, std::unique_ptr<Document> doc) {
  if (!doc->exists) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.path == path) return;
  }
  entries_.insert(entries_.begin(), Entry{path, std::move(doc)});
  if (entries_.size() > kKept) entries_.pop_back();
}

std::unique_ptr<Document> KeptFiles::Remove(const std::string& path) {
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

void KeptFiles::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::string ToText(std::u16string_view units) {
  return platform::WideToText(std::u16string(units));
}

}  // namespace vqlog::profile::internal
