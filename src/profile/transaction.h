// The write operations of a transaction and its commit protocol: what a
// Transaction holds, for the public functions built on it.
#ifndef DEVEZIVA_PROFILE_TRANSACTION_H_
#define DEVEZIVA_PROFILE_TRANSACTION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profile/documents.h"
#include "profile/profile.h"

namespace vqlog::profile {
namespace internal {

// One write of a transaction, kept so that it can be made again on a newer
// version of the file. Names are already trimmed of spaces.
struct WriteOp {
  bool whole_section = false;  // WriteSection; else WriteString
  std::string section;
  std::optional<std::string> key;                 // WriteString
  std::optional<std::string> value;               // WriteString
  std::optional<std::vector<std::string>> lines;  // WriteSection: null deletes
  // Reserves of this width: a WriteString that adds its key fills one, a
  // deletion removes them with the section. 0 for none.
  size_t reserve_width = 0;
};

// Makes op on the text of *doc, as the function it stands for would on the
// file: deletes the section (no key, or no lines), replaces its entries,
// deletes the key (no value) or sets it, in a reserve where it has one.
// REQUIRES: doc is not null.
void Apply(Document* doc, const WriteOp& op);

// How many writes the current thread has stored: a reader that sees it move
// knows that its caller changed a file meanwhile.
uint64_t ThreadStoredWrites();

}  // namespace internal

struct Transaction::State {
  std::string path;
  std::string version_folder;  // the writers' version count of the file, or empty
  // The caller holds the writers' lock for the transaction's life: the count
  // read last to check the copy (seen) is the one the next store starts from.
  bool holds_lock = false;
  internal::versions::Seen seen;
  std::unique_ptr<internal::Document> doc;  // never null
  bool unreadable = false;                  // the file exists but cannot be read; doc is empty
  // The copy has been checked against the file. Writes need no check: a
  // commit makes them again on the file as it is, if it is another version.
  bool verified = false;
  std::vector<internal::WriteOp> pending;  // since the last Commit
  // When the copy was last compared with the file, and what this process
  // had stored by then.
  std::chrono::steady_clock::time_point looked;
  uint64_t stored_writes = 0;
  uint64_t thread_writes = 0;  // what this thread had stored

  // Makes op on the copy and keeps it for Commit. False, doing nothing, when
  // the file cannot be read.
  bool Record(internal::WriteOp op);

  // Takes the kept copy of path, checked when verify, or reads the file.
  // Leaves pending as it is.
  void Begin(bool verify);

  // The copy to read: checked against the file before the first read, and
  // read again (with the pending writes made again on it) if the file has
  // changed. Owned by the state.
  internal::Document* Read();

  // True when the writes changed the copy's text since it was last stored.
  bool Changed();

  // True when the writes only added at the end of an existing file, so
  // that they can reach it as an append, or only wrote one entry over its
  // text in place (Patched).
  bool Appendable();
  bool Patched();

  // Stores the pending writes with one append or one replacement of the
  // file: on the copy they were made on while the file is still that
  // version, else made again on the file as it is now. True when the file
  // holds them (or needed nothing). Leaves pending as it is.
  bool Store();
};

}  // namespace vqlog::profile

#endif  // DEVEZIVA_PROFILE_TRANSACTION_H_
