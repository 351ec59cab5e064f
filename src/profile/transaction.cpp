#include "profile/transaction.h"

#include <atomic>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/platform.h"
#include "profile/buffers.h"

namespace vqlog::profile {
namespace internal {

void Apply(Document* doc, const WriteOp& op) {
  bool mark_is_text = doc->mark_is_text();
  doc->Visit([&](auto& sections) {
    using Char = UnitOf<decltype(sections)>;
    Arg<Char> name(op.section);
    if (op.whole_section ? !op.lines : !op.key) {
      sections.DeleteSection(name.get(), op.reserve_width);
    } else if (op.whole_section) {
      std::vector<Text<Char>> lines;
      for (const std::string& line : *op.lines) lines.emplace_back(Arg<Char>(line).get());
      sections.ReplaceSection(name.get(), lines, mark_is_text);
    } else if (!op.value) {
      sections.DeleteKey(name.get(), Arg<Char>(*op.key).get());
    } else if (op.reserve_width != 0) {
      sections.SetValueInReserve(name.get(), Arg<Char>(*op.key).get(), Arg<Char>(*op.value).get(),
                                 op.reserve_width, mark_is_text);
    } else {
      sections.SetValue(name.get(), Arg<Char>(*op.key).get(), Arg<Char>(*op.value).get(),
                        mark_is_text);
    }
  });
}

}  // namespace internal

using internal::AppendUnits;
using internal::Apply;
using internal::Document;
using internal::EmptyDocument;
using internal::Encoding;
using internal::KeptFiles;
using internal::KeyList;
using internal::kUtf16Mark;
using internal::kUtf8Mark;
using internal::Load;
using internal::LoadResult;
using internal::TrimSpaces;
using internal::UnitOf;
using internal::WriteOp;

namespace {

// Counts the writes this process stored, so that a transaction can tell
// cheaply whether one of them may have changed its file.
std::atomic<uint64_t> g_stored_writes{0};
// The writes the current thread stored: a caller's own writes, made while it
// walks a file (a viewer's, while a read delivers a record), are taken in at
// once.
thread_local uint64_t t_stored_writes = 0;

// How long Refresh trusts its copy without looking at the file, when this
// process has stored nothing meanwhile.
constexpr std::chrono::milliseconds kRefreshInterval{10};

}  // namespace

uint64_t internal::ThreadStoredWrites() { return t_stored_writes; }

void Transaction::State::Begin(bool verify) {
  looked = std::chrono::steady_clock::now();
  stored_writes = g_stored_writes;
  thread_writes = t_stored_writes;
  unreadable = KeptFiles::Instance().Take(path, verify, &doc, &verified, version_folder,
                                          holds_lock ? &seen : nullptr) == LoadResult::kUnreadable;
  if (unreadable) doc = EmptyDocument();
}

Document* Transaction::State::Read() {
  if (verified) return doc.get();
  verified = true;
  platform::FileStamp now;
  internal::versions::Seen* counted = holds_lock ? &seen : nullptr;
  if (platform::StampOf(path, &now) && internal::IsCurrent(*doc, now, version_folder, counted)) {
    return doc.get();
  }
  std::unique_ptr<Document> fresh;
  unreadable = Load(path, &fresh, version_folder, counted) == LoadResult::kUnreadable;
  if (unreadable) fresh = EmptyDocument();
  for (const WriteOp& op : pending) Apply(fresh.get(), op);
  doc = std::move(fresh);
  return doc.get();
}

bool Transaction::State::Changed() {
  return doc->Visit([](auto& sections) { return sections.changed(); });
}

bool Transaction::State::Appendable() {
  return doc->exists && (doc->encoding != Encoding::kUtf16 || doc->odd_byte.empty()) &&
         doc->Visit([](auto& sections) { return sections.appendable(); });
}

bool Transaction::State::Patched() {
  return doc->exists && doc->Visit([](auto& sections) { return sections.patched(); });
}

bool Transaction::State::Store() {
  // Under the writers' lock: the version count tells whether the copy is
  // the file's current version, whatever its stamp says.
  internal::versions::Bump bump(version_folder, holds_lock ? &seen : nullptr);
  // This store moves the count on: a later one reads it anew.
  seen = internal::versions::Seen{};
  bool counted =
      version_folder.empty() || (doc->version != 0 && bump.before() == doc->version);
  // An append checks on the file it opens that it is still the version of
  // the copy; anything else (nothing to write included) looks first.
  bool append_checks = counted && doc->exists && doc->settled && Changed() && Appendable();
  uint64_t version = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::FileStamp now;
    bool present = append_checks || platform::StampOf(path, &now);
    if (append_checks) now = doc->stamp;
    append_checks = false;
    if (present != doc->exists || (present && !(now == doc->stamp && doc->settled && counted))) {
      counted = true;
      // The copy goes before the file is read again, so that a large index
      // is in memory once.
      doc.reset();
      std::unique_ptr<Document> fresh;
      if (Load(path, &fresh, version_folder) == LoadResult::kUnreadable) {
        doc = EmptyDocument();
        return false;
      }
      for (const WriteOp& op : pending) Apply(fresh.get(), op);
      doc = std::move(fresh);
    }
    if (doc->exists && !Changed()) return true;
    platform::FileStamp stamp;
    bool settled = false;
    // The count the file takes with this store: odd until it is done.
    if (version == 0) version = bump.Start();
    if (Patched()) {
      // One entry over a reserve: its bytes from the second on go first, so
      // that the line stays a comment until the whole of it is there.
      std::string wide_bytes;
      int64_t offset = 0;
      std::string_view bytes = doc->Visit([&](auto& sections) -> std::string_view {
        auto patch = sections.Patch();
        if constexpr (std::is_same_v<UnitOf<decltype(sections)>, char>) {
          offset =
              static_cast<int64_t>(sections.PatchBegin()) +
              (doc->encoding == Encoding::kUtf8Mark ? static_cast<int64_t>(kUtf8Mark.size()) : 0);
          return patch;
        } else {
          offset = static_cast<int64_t>(kUtf16Mark.size() + 2 * sections.PatchBegin());
          AppendUnits(&wide_bytes, patch);
          return wide_bytes;
        }
      });
      size_t first_unit = doc->encoding == Encoding::kUtf16 ? 2 : 1;
      platform::AppendResult result =
          platform::OverwriteInFile(path, offset, bytes, first_unit, doc->stamp, &stamp, &settled);
      if (result == platform::AppendResult::kChanged) continue;
      if (result == platform::AppendResult::kFailed) return false;
      doc->Visit([](auto& sections) { sections.MarkPatched(); });
    } else if (Appendable()) {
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
    doc->version = version;
    ++g_stored_writes;
    ++t_stored_writes;
    return true;
  }
  return false;
}

Transaction::Transaction(const std::string& path, const std::string& version_folder,
                         bool holds_writers_lock)
    : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->version_folder = version_folder;
  state_->holds_lock = holds_writers_lock;
  state_->Begin(false);
}

Transaction::~Transaction() {
  // A copy with writes that never reached the file is not the file.
  if (state_->pending.empty() && !state_->unreadable) {
    KeptFiles::Instance().Put(state_->path, std::move(state_->doc));
  }
}

namespace {

WriteOp StringOp(const char* section, const char* key, const char* value) {
  WriteOp op;
  op.section = TrimSpaces(section);
  if (key != nullptr) {
    op.key = TrimSpaces(key);
    if (value != nullptr) op.value = value;
  }
  return op;
}

WriteOp SectionOp(const char* section, const char* keys) {
  WriteOp op;
  op.whole_section = true;
  op.section = TrimSpaces(section);
  if (keys != nullptr) op.lines = KeyList(keys);
  return op;
}

}  // namespace

bool Transaction::State::Record(WriteOp op) {
  if (unreadable) return false;
  Apply(doc.get(), op);
  pending.push_back(std::move(op));
  return true;
}

bool Transaction::WriteString(const char* section, const char* key, const char* value) {
  return section != nullptr && state_->Record(StringOp(section, key, value));
}

bool Transaction::WriteStringInReserve(const char* section, const char* key, const char* value,
                                       size_t width) {
  if (section == nullptr) return false;
  WriteOp op = StringOp(section, key, value);
  // Only a value set takes a reserve; a deletion is as WriteString's.
  if (op.value) op.reserve_width = width;
  return state_->Record(std::move(op));
}

bool Transaction::DeleteSectionAndReserves(const char* section, size_t width) {
  if (section == nullptr) return false;
  WriteOp op = SectionOp(section, nullptr);
  op.reserve_width = width;
  return state_->Record(std::move(op));
}

bool Transaction::WriteSection(const char* section, const char* keys) {
  return section != nullptr && state_->Record(SectionOp(section, keys));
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
  bool own = s.thread_writes != t_stored_writes;
  if (!own && s.stored_writes == g_stored_writes && time - s.looked < kRefreshInterval) return;
  s.looked = time;
  s.stored_writes = g_stored_writes;
  s.thread_writes = t_stored_writes;
  platform::FileStamp now;
  bool present = platform::StampOf(s.path, &now);
  s.verified = true;
  if (present == s.doc->exists && (!present || internal::IsCurrent(*s.doc, now, s.version_folder))) {
    return;
  }
  // Read anew for every change of a busy file, a walk would cost a read of
  // the file per step.
  if (!own && !internal::ReadThrough(*s.doc)) return;
  s.Begin(true);
}

}  // namespace vqlog::profile
