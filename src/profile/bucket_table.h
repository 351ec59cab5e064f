// The hash table of a section table: for each name hash, the first and the
// last section of that hash. Open addressing with linear probing in one
// array, so that entering a million sections costs one allocation and about
// one cache miss each (a node-based map costs a node and two or three).
#ifndef DEVEZIVA_PROFILE_BUCKET_TABLE_H_
#define DEVEZIVA_PROFILE_BUCKET_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vqlog::profile::internal {

class BucketTable {
 public:
  static constexpr uint32_t kEmpty = static_cast<uint32_t>(-1);

  struct Bucket {
    uint64_t hash = 0;
    uint32_t head = kEmpty;  // kEmpty: a free slot
    uint32_t tail = kEmpty;
  };

  // Room for count hashes without growing.
  void Reserve(size_t count) {
    if (count * 2 > slots_.size()) Grow(count * 2);
  }

  // The bucket of hash, or null. Valid until the next Insert or Erase.
  Bucket* Find(uint64_t hash) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(hash);; i = (i + 1) & mask_) {
      Bucket& b = slots_[i];
      if (b.head == kEmpty) return nullptr;
      if (b.hash == hash) return &b;
    }
  }
  const Bucket* Find(uint64_t hash) const { return const_cast<BucketTable*>(this)->Find(hash); }

  // Asks for hash's home slot ahead of a Find or Insert of it.
  void Prefetch(uint64_t hash) const {
#if defined(__GNUC__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(hash)]);
#else
    (void)hash;
#endif
  }

  // The bucket of hash, made with head and tail when missing (second:
  // true). Valid until the next Insert or Erase.
  std::pair<Bucket*, bool> Insert(uint64_t hash, uint32_t head, uint32_t tail) {
    // At most half full, so that probes stay short.
    if ((used_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = Home(hash);; i = (i + 1) & mask_) {
      Bucket& b = slots_[i];
      if (b.head == kEmpty) {
        b = Bucket{hash, head, tail};
        ++used_;
        return {&b, true};
      }
      if (b.hash == hash) return {&b, false};
    }
  }

  // Frees bucket, which Find or Insert gave; the buckets after it in its
  // run move back, so that every hash stays reachable from its home slot.
  void Erase(Bucket* bucket) {
    size_t hole = static_cast<size_t>(bucket - slots_.data());
    for (size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
      Bucket& b = slots_[i];
      if (b.head == kEmpty) break;
      size_t home = Home(b.hash);
      // b may fill the hole unless its home lies after the hole, up to i.
      bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = b;
      hole = i;
    }
    slots_[hole] = Bucket{};
    --used_;
  }

  void Clear() {
    for (Bucket& b : slots_) b = Bucket{};
    used_ = 0;
  }

 private:
  size_t Home(uint64_t hash) const {
    // The high bits mixed in: a table of 2^k slots would otherwise use only
    // the low k bits of the hash.
    return static_cast<size_t>((hash ^ hash >> 29) * 0xBF58476D1CE4E5B9ull >> 32) & mask_;
  }

  // Rehashes into a table of at least min_slots slots (a power of two).
  void Grow(size_t min_slots) {
    size_t size = 16;
    while (size < min_slots) size *= 2;
    std::vector<Bucket> old = std::move(slots_);
    slots_.assign(size, Bucket{});
    mask_ = size - 1;
    used_ = 0;
    for (const Bucket& b : old) {
      if (b.head != kEmpty) Insert(b.hash, b.head, b.tail);
    }
  }

  std::vector<Bucket> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_BUCKET_TABLE_H_
