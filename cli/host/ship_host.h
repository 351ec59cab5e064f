// What vqlog ship needs from the operating system beyond host.h: the
// computer's name, a per-user folder for its state, files replaced in one
// step, and whether a stream is a terminal. ship_host_posix.cpp and
// ship_host_win32.cpp implement it.
#ifndef DEVEZIVA_CLI_SHIP_HOST_H_
#define DEVEZIVA_CLI_SHIP_HOST_H_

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

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_HOST_H_
