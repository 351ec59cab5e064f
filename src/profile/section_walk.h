// A walk over the sections of a profile file, in file order, that reads the
// file as it goes instead of keeping it: what a listing of every section
// needs, in memory that grows with one section, not with the file.
#ifndef DEVEZIVA_PROFILE_SECTION_WALK_H_
#define DEVEZIVA_PROFILE_SECTION_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "profile/profile.h"

namespace vqlog::profile {

// Gives the sections of the file at path one by one, each with the values of
// a fixed set of keys, exactly as a Transaction on the file would: the names
// that SectionNamesWithoutZeros lists, in that order, and for each the values
// that GetStrings reads for it (a second section of a name gives the first
// one's values).
//
// The names are those of the file as the walk opened it. The values are read
// from the same bytes until the calling thread stores a write of its own
// (a viewer that changes the file while the walk delivers a section); from
// then on each section's values are read from a Transaction on the file as
// it is then, refreshed before each, as a walk over a Transaction sees them.
//
// The file is read through a buffer, held open for the walk where an open
// file does not keep writers from replacing it, else read whole at the
// start and closed at once. A UTF-16 file, or a name that an earlier section
// already had, takes the Transaction's way for its values.
//
// Not copyable; one thread.
class SectionWalk {
 public:
  // keys must outlive the walk. REQUIRES: count <= 64.
  SectionWalk(const std::string& path, const std::string& version_folder,
              const std::string_view* keys, size_t count);
  ~SectionWalk();
  SectionWalk(const SectionWalk&) = delete;
  SectionWalk& operator=(const SectionWalk&) = delete;

  // Moves to the next section: *name its name (valid until the next call),
  // values[0..count) the values of the keys (a missing key gives an empty
  // text). False at the end of the file, or for a file that is missing or
  // cannot be read.
  bool Next(std::string_view* name, std::string* values);

 private:
  // One line of the file, without its break; false at the end.
  bool NextLine(std::string_view* line);
  // Reads more of the file into the buffer, keeping what is from keep on.
  // False when nothing more is there.
  bool Fill(size_t keep);
  // Reads the values of the current section from the lines that follow its
  // header, up to the next header (kept as the next section's name).
  void ReadEntries(std::string* values, bool keep);
  // The values of name through the Transaction. REQUIRES: name has no zero.
  void ReadThroughTransaction(std::string_view name, std::string* values);
  // The hash of a name folded as SameName folds it, its slot in the table
  // of names walked fetched ahead.
  uint64_t HashOf(std::string_view name);
  // True when a section of the same hash came before; else enters it.
  bool SeenBefore(uint64_t hash);
  void StartWhole();

  std::string path_;
  std::string version_folder_;
  const std::string_view* keys_;
  size_t count_;

  platform::File file_;
  bool opened_ = false;
  bool whole_ = false;  // the file is UTF-16: every value through the Transaction
  int64_t limit_ = 0;   // the file's length at the open: the walk's end
  int64_t read_ = 0;    // how far the file has been read
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;  // the unread part of buffer_
  bool have_header_ = false;    // header_ holds the next section's name
  std::string header_;
  std::string name_;
  uint64_t thread_writes_ = 0;
  bool own_writes_ = false;

  // Folded-name hashes of the sections walked, open addressing (0 for
  // none).
  std::vector<uint64_t> seen_;
  size_t seen_count_ = 0;
  uint64_t seed_ = 0;

  // The names of a UTF-16 file, and the next one to give.
  Transaction::NameList names_;
  size_t next_name_ = 0;
  std::unique_ptr<Transaction> reader_;
};

}  // namespace vqlog::profile

#endif  // DEVEZIVA_PROFILE_SECTION_WALK_H_
