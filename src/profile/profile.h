// The profile (INI) engine: our own implementation of the five Windows
// private-profile functions, used by both builds.
//
// Each function behaves as its Windows namesake does for the same arguments:
// the same results, the same bytes in the caller's buffer and the same bytes
// in the file (CRLF line ends, case-insensitive names, in-place edits). The
// engine writes what it is given, raw: keeping CR and LF out of names and
// values is the caller's job. Null pointers stand for the Windows NULL.
//
// Cost: a file is parsed once and kept (a few files at a time) while its
// stamp (which file, size, modification time) says it is unchanged; sections
// are found by hash, and reading, parsing and editing take time in
// proportion to the text, whatever it holds (many sections of one name, lines
// of a bare '[' included). A write that changes nothing writes nothing; one that
// only adds at the end of the file appends; any other replaces the file
// whole in one step, keeping its permissions. Several writes to one file go
// to it at once through a Transaction.
#ifndef DEVEZIVA_PROFILE_PROFILE_H_
#define DEVEZIVA_PROFILE_PROFILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::profile {

// GetPrivateProfileIntA: the key's value read as an integer (decimal, or with
// a lower-case 0x/0o/0b prefix; only the first 29 characters count; wrapping
// modulo 2^32). default_value when the file, section or key is missing, or
// the value is empty.
uint32_t GetInt(const char* section, const char* key, int32_t default_value,
                const std::string& path);

// GetPrivateProfileStringA: copies the value (or, for a null section, the
// section names; for a null key, the key names) into buffer of size bytes.
// Returns the number of characters copied, without the final zero.
uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                   uint32_t size, const std::string& path);

// GetPrivateProfileSectionNamesA: every section name followed by a zero byte,
// then one more zero byte. Returns the characters written without the last.
uint32_t GetSectionNames(char* buffer, uint32_t size, const std::string& path);

// WritePrivateProfileStringA: sets key to value; a null value deletes the
// key, a null key deletes the section. True on success.
bool WriteString(const char* section, const char* key, const char* value, const std::string& path);

// WritePrivateProfileSectionA: with a null key list, deletes the section;
// with a list of "key=value" texts ended by an empty one, replaces the
// section's entries right after its header, keeping its comments and blank
// lines, or appends the section when it is missing. True on success.
bool WriteSection(const char* section, const char* keys, const std::string& path);

// Several operations on one file that reach it together. Before its first
// read the transaction reads the file once (or checks that the kept copy's
// stamp is still the file's); its reads see the file as it was then, with
// the transaction's own writes applied; Commit stores all writes with one
// write of the file. Each operation has the meaning of the function of the
// same name above, applied in call order, so a transaction leaves exactly
// the bytes that the same calls one by one would leave.
//
// Changes that others make to the file meanwhile are not seen until
// Refresh; Commit applies the writes to the file as it is then, so that
// nothing another writer stored is lost. A transaction destroyed without
// Commit changes nothing.
//
//   profile::Transaction index(path);
//   index.WriteSection(guid, nullptr);
//   index.WriteString(guid, "REMOTE_STIME", time);
//   bool ok = index.Commit();
//
// Not copyable; one thread at a time.
class Transaction {
 public:
  // version_folder: the folder whose count the file's writers move with
  // every store (documents.h), or empty for none. Every transaction on a file
  // must name the same one, and its writes must hold that folder's lock.
  // holds_writers_lock: the caller holds that lock from before this call to
  // the transaction's end, so that the count read to check the kept copy
  // is still the count when a store starts, and is not read again.
  explicit Transaction(const std::string& path, const std::string& version_folder = {},
                       bool holds_writers_lock = false);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  uint32_t GetInt(const char* section, const char* key, int32_t default_value);
  uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                     uint32_t size);
  uint32_t GetSectionNames(char* buffer, uint32_t size);

  // The values of count keys of the first section called section, read in
  // one pass over it: values[i] is keys[i]'s value whole, as GetString reads
  // it into a buffer large enough (a missing key gives an empty text; the
  // section is named as GetString names it, keys without spaces around).
  // False, with every value empty, when there is no such section.
  // REQUIRES: count <= 64.
  bool GetStrings(std::string_view section, const std::string_view* keys, size_t count,
                  std::string* values);

  // The names that GetSectionNames lists, in file order, whole and in the
  // library's text: one name may hold zero bytes, which that list cannot
  // tell from the ends of names.
  std::vector<std::string> SectionNames();

  // The same names in one text, without a name that holds a zero byte (no
  // call that takes a zero-terminated name reaches its section): name i is
  // text[ends[i - 1], ends[i]) (from 0 for the first). Two allocations
  // however many sections there are.
  struct NameList {
    std::string text;
    std::vector<size_t> ends;
    size_t size() const { return ends.size(); }
    std::string_view operator[](size_t i) const {
      size_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(text).substr(begin, ends[i] - begin);
    }
  };
  NameList SectionNamesWithoutZeros();

  // Sets *name to section as the first section of that name (found without
  // regard to the case of A-Z, as every operation finds it) spells it in the
  // file. False, leaving *name alone, when there is no such section.
  bool SectionSpelling(const char* section, std::string* name);

  // True when there is something at the path: a file as the transaction's
  // reads see it (checked against the file, as before a read), or one it
  // cannot read.
  bool FileExists();

  // Recorded for Commit. False, recording nothing, when section is null or
  // the file exists but cannot be read.
  bool WriteString(const char* section, const char* key, const char* value);
  bool WriteSection(const char* section, const char* keys);

  // Writes that files of the library's own keep fast, beyond what the
  // functions above write (their reads see the same; the functions keep the
  // lines as they keep comments, and write around them). A reserve is a
  // comment line of exactly width characters ending in a blank, such as ';'
  // and width - 1 blanks, put in a section with WriteSection's key list.
  //
  // WriteString; but where the section lacks key and a reserve of width
  // follows its last entry, "key=value" takes the first such reserve's place,
  // padded with blanks. When that is the batch's only change, Commit writes
  // the line over the reserve in place, its first character last: the file
  // keeps its size, and until the whole line is there it stays a comment
  // (which a later write of the key takes as a reserve again).
  bool WriteStringInReserve(const char* section, const char* key, const char* value, size_t width);
  // WriteSection(section, nullptr), which also removes the section's
  // reserves of width (other comments stay, as the function keeps them).
  bool DeleteSectionAndReserves(const char* section, size_t width);

  // Stores the writes: nothing when they change nothing (a missing file is
  // still created, as the functions above create it), an append when they
  // only add at the end, else one replacement of the whole file. True when
  // the file holds them (or needed nothing). Later writes start a new batch.
  bool Commit();

  // Takes in what was written to the file since the transaction began, as
  // often as reading the file again is cheap against the reads made: a
  // write that this thread stored is taken in at once; the change of
  // another writer (thread or process), looked for every 10 ms, only once
  // the reads since the file was last read have parsed as much text as it
  // holds. A walk over the sections that refreshes after each one thus costs
  // at most about two walks, however often others write; it sees their
  // changes at most once per walk's worth of reads, and its own at once.
  // REQUIRES: no write since the last Commit.
  void Refresh();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Forgets every kept copy: the next operation reads its file anew. For tests
// and benchmarks.
void DropKeptFiles();

// How many times this process has read a profile file whole (each read is
// also one parse of it into sections). For tests and benchmarks.
uint64_t FileLoads();

}  // namespace vqlog::profile

#endif  // DEVEZIVA_PROFILE_PROFILE_H_
