// Files read into documents: their encodings, and the copies kept of them.
//
// A file is read once into a Document: its text, in the file's own code
// units (bytes, or UTF-16 units for a file that starts with FF FE, so that an
// edit keeps every character the library's single-byte text could not
// express), kept in sections. Only the arguments and the results are
// converted (Arg, ToText).
#ifndef DEVEZIVA_PROFILE_DOCUMENTS_H_
#define DEVEZIVA_PROFILE_DOCUMENTS_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "profile/lines.h"
#include "profile/sections.h"

namespace vqlog::profile::internal {

// The marks a file may start with.
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

enum class Encoding {
  kAnsi,      // single-byte text as it is
  kUtf8Mark,  // single-byte text after a UTF-8 mark, which is skipped and kept
  kUtf16,     // UTF-16LE after the mark FF FE
};

// A file's text in its own code units, without its mark, and what is known
// of the file it came from. Exactly one of narrow and wide holds the text.
struct Document {
  Encoding encoding = Encoding::kAnsi;
  std::string odd_byte;                    // a UTF-16 file's odd last byte, kept as it is
  std::optional<Sections<char>> narrow;    // unless kUtf16
  std::optional<Sections<char16_t>> wide;  // kUtf16
  bool exists = false;                     // the file was there; else the text is empty
  platform::FileStamp stamp;
  bool settled = false;  // the stamp alone tells a later change
  uint64_t version = 0;  // the version count when it was read (versions::Read)

  // Returns fn(sections) for the sections that hold the text: fn is called
  // with a Sections<char>& or a Sections<char16_t>& (see UnitOf), and must
  // return the same type for both.
  template <typename Fn>
  decltype(auto) Visit(Fn&& fn) {
    if (wide) return fn(*wide);
    return fn(*narrow);
  }

  // True when a file of only its mark counts as an unfinished line.
  bool mark_is_text() const { return encoding == Encoding::kUtf16; }
};

// The code unit of the sections given to a Visit function, as
// UnitOf<decltype(sections)>.
template <typename S>
using UnitOf = typename std::remove_cvref_t<S>::Unit;

// A document of no file: empty single-byte text, exists false.
std::unique_ptr<Document> EmptyDocument();

// The document of a file's bytes: the encoding its mark shows, the text
// without the mark. exists, stamp and settled are left for the caller.
std::unique_ptr<Document> Decode(std::string bytes);

// Appends units to *bytes as UTF-16LE.
void AppendUnits(std::string* bytes, std::u16string_view units);

// The count of a file's versions that its writers keep for its folder
// (platform::ReadFolderCount). Each store moves it, under the writers' lock,
// to an odd value before it writes the file and to the next even one after,
// so a copy read while the count was even, and still is, is the file's
// current version however coarse the file system's times and however it
// hands out file numbers again. A new count starts at a random value, so a
// count lost and made again never repeats one before it. 0 stands for a
// write under way and proves nothing; kNotKept, where the system keeps no
// count or no writer has made one yet, leaves the stamp alone to tell.
namespace versions {

inline constexpr uint64_t kNotKept = ~uint64_t{0};

// What a read of the count found, for a store under the same lock to start
// from instead of reading it again.
struct Seen {
  bool read = false;  // the fields below hold a read
  bool kept = false;  // the system keeps a count for the folder
  uint64_t raw = 0;   // the count as stored (0: none yet)
};

// The count of version_folder: 0 for a write under way, kNotKept where none
// is kept (an empty folder keeps none) or none has been made yet. With seen,
// what was read goes there too.
uint64_t Read(const std::string& version_folder, Seen* seen = nullptr);

// Moves the count around one store of a file; the destructor moves it on to
// even, whatever became of the store.
class Bump {
 public:
  // With seen (a read made under the writers' lock that the caller still
  // holds), the count is not read again.
  explicit Bump(const std::string& version_folder, const Seen* seen = nullptr);
  ~Bump();
  Bump(const Bump&) = delete;
  Bump& operator=(const Bump&) = delete;

  // The count before the store, as Read gives it.
  uint64_t before() const { return !kept_ ? kNotKept : before_ % 2 == 0 ? before_ : 0; }
  // Marks the store under way (odd). Returns the count it takes when done:
  // kNotKept where none is kept, 0 where it could not be moved.
  uint64_t Start();

 private:
  std::string folder_;
  bool kept_ = false;
  uint64_t before_ = 0, done_ = 0;
};

}  // namespace versions

enum class LoadResult { kLoaded, kMissing, kUnreadable };

// Reads the file at path into *doc, with the version count at version_folder
// read before it (an empty path: none). kLoaded: the file's document with its
// stamp, settled when its last change is old enough for the stamp alone to
// show the next; kMissing: no file, *doc is EmptyDocument(); kUnreadable: a
// file that cannot be read, *doc untouched.
LoadResult Load(const std::string& path, std::unique_ptr<Document>* doc,
               const std::string& version_folder = {}, versions::Seen* seen = nullptr);

// The number of files Load has read in this process.
uint64_t LoadCount();

// True when the reads of doc's text have parsed as much of it as it held
// when it was read: reading the file again costs no more than they did.
bool ReadThrough(Document& doc);

// The files read last, unchanged since, each taken out by the transaction
// that uses it and put back when it ends. A transaction nested in another
// one (a viewer's call while a read delivers a record) finds nothing here
// and reads the file itself. Thread-safe.
class KeptFiles {
 public:
  // The one table of the process, never destroyed: hosts may log at exit.
  static KeptFiles& Instance();

  // Sets *doc to the kept copy of path (taking it out of the table) if it is
  // still the file, else to the file read anew; returns as Load does. With
  // verify false, a settled kept copy is handed out unchecked (*verified
  // false): the caller checks it before it reads. Else *verified is true.
  // With a version_folder, a copy is the file only while its count is too;
  // a count read goes to seen.
  LoadResult Take(const std::string& path, bool verify, std::unique_ptr<Document>* doc,
                  bool* verified, const std::string& version_folder = {},
                  versions::Seen* seen = nullptr);

  // Keeps doc as the copy of path, unless a later transaction has already
  // put one there or the file did not exist. The table keeps the 4 copies
  // put last. REQUIRES: doc is not null.
  void Put(const std::string& path, std::unique_ptr<Document> doc);

  // Takes the copy of path out of the table; null if there is none.
  std::unique_ptr<Document> Remove(const std::string& path);

  // Forgets every copy.
  void Clear();

 private:
  KeptFiles() = default;

  static constexpr size_t kKept = 4;
  struct Entry {
    std::string path;
    std::unique_ptr<Document> doc;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// True when doc is still the file's version by its stamp now and, with a
// version_folder, by its version count.
bool IsCurrent(const Document& doc, const platform::FileStamp& now,
               const std::string& version_folder, versions::Seen* seen = nullptr);

// A document's units in the library's text: the bytes themselves, or UTF-16
// converted.
inline std::string_view ToText(std::string_view units) { return units; }
std::string ToText(std::u16string_view units);

// An argument in a document's code units: a view of text for single-byte
// text (text must outlive it), a converted copy for UTF-16.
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

}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_DOCUMENTS_H_
