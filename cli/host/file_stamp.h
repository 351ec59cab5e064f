// What vqlog ship looks at to tell that a file did not change since it was
// read: its size and last write time, without opening it.
// file_stamp_posix.cpp and file_stamp_win32.cpp implement it.
#ifndef DEVEZIVA_CLI_FILE_STAMP_H_
#define DEVEZIVA_CLI_FILE_STAMP_H_

#include <string>

namespace vqlog::cli {

// The plain file at path as its size and times, or "" when there is no
// plain file there. Two equal stamps of one path mean that its bytes were
// not written between them, as far as the file system tells; but the file
// system's clock runs in ticks, so a stamp taken while the file was written
// in the same tick may hide a second write: *recent (when given) says that
// the file was written within the last two seconds, when a stamp is no
// proof yet.
std::string FileStamp(const std::string& path, bool* recent = nullptr);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_FILE_STAMP_H_
