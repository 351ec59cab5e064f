// What vqlog ship and report need from the operating system beyond host.h:
// the computer's name, a per-user folder for ship's state, files replaced in
// one step, and the report's own folder that nobody else can plant files in.
// ship_host_posix.cpp and ship_host_win32.cpp implement it.
#ifndef DEVEZIVA_CLI_SHIP_HOST_H_
#define DEVEZIVA_CLI_SHIP_HOST_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace vqlog::cli {

// The computer's host name, or "" when it has none.
std::string HostName();

// The per-user folder for vqlog's state: $XDG_STATE_HOME/vqlog or
// ~/.local/state/vqlog on Linux, %LOCALAPPDATA%\vqlog on Windows; "" when
// the user has none. Not created.
std::string UserStateFolder();

// Replaces the file path with contents in one step: written to a file
// beside it, flushed to the disk, then renamed over path, so that a reader
// (or a later run after a crash) sees the old contents or the new, never a
// mix. False with *error set when it failed; path is then unchanged.
bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string* error);

// A folder that vqlog writes its own files into, held open, so that each file
// is made, replaced and removed in that folder whatever happens to its path
// meanwhile. No name in it is ever opened for writing: a file is written as
// a new file under an unpredictable name (created exclusively, never through
// a link) and then renamed over its name, so a link or a second hard link
// planted as that name is replaced, and what it led to stays as it was.
class OwnFolder {
 public:
  OwnFolder() = default;
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  // Opens the folder path, creating it when missing (its parent must exist),
  // or its subfolder path of parent when parent is given. False with *error
  // set when it cannot, when path is a link, and (on Linux) when another
  // user could plant files in it: it belongs to another user, or others may
  // write in it without the sticky bit.
  bool Open(const std::string& path, std::string* error, const OwnFolder* parent = nullptr);

  const std::string& path() const { return path_; }

  // Writes contents as the file name in the folder. False with *error set
  // when it cannot; name then holds what it held.
  bool Write(const std::string& name, const std::string& contents, std::string* error);

  // The contents of the file name when it is a plain file of this user's
  // (not a link, a device or a FIFO); false otherwise or when there is none.
  bool Read(const std::string& name, std::string* contents);

  // Removes the name from the folder (never a folder, never what a link
  // names). True when it is gone.
  bool Remove(const std::string& name);

  // A new file in the folder under an unpredictable name, made as Write makes
  // its files and open to write and then read back (binary): *name is its
  // name, for Rename or Remove once it is closed. Null with *error set when
  // it cannot be made.
  std::FILE* Create(std::string* name, std::string* error);

  // The file name open for reading (binary) when it is a plain file of this
  // user's, as Read takes it but of any size; null otherwise.
  std::FILE* OpenToRead(const std::string& name);

  // Renames from over to, both names in the folder: a link or a second hard
  // link planted as to is replaced, never written through. False with
  // *error set when it cannot.
  bool Rename(const std::string& from, const std::string& to, std::string* error);

 private:
  std::string path_;
  intptr_t handle_ = -1;  // the folder's descriptor, or its HANDLE on Windows
};

// Moves file to offset bytes from its start, past 2 GB too. False when it
// cannot.
bool SeekFile(std::FILE* file, int64_t offset);

// A file name of vqlog's own that no one can guess in advance
// (".vqlog-" and 16 random letters and digits, ".tmp"), for a new file that
// is then renamed over its real name.
std::string UnpredictableName();

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_HOST_H_
