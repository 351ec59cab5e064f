// Session GUIDs name a folder in the log folder and a section of the index,
// so every writer checks them before either is touched.
#ifndef DEVEZIVA_BASE_SESSION_GUID_H_
#define DEVEZIVA_BASE_SESSION_GUID_H_

#include <string>

namespace vqlog {

// The longest session GUID: the index reader keeps names in 128 bytes.
inline constexpr size_t kMaxGuidLength = 127;

// True when guid is a name that means the same folder and the same index
// section on every platform: not empty, not "." or "..", at most 127
// characters, no blank at either end, no dot at the end, none of
// \ / : * ? " < > | [ ] ~ nor a control character (below 0x20, and DEL),
// and not a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in
// any case, the digits also as superscripts, alone or followed by blanks or a
// dot). REQUIRES: guid is not null.
bool IsValidSessionGuid(const char* guid);

// IsValidSessionGuid, and the log folder and the GUID together leave room for
// every session file path.
bool IsUsableSessionGuid(const char* guid, const std::string& log_folder);

// The spelling that all names of one session share, as they name one section
// of the index: the name with a-z in upper case. Two names are one session
// when their folded names are equal.
std::string FoldedName(const std::string& name);

}  // namespace vqlog

#endif  // DEVEZIVA_BASE_SESSION_GUID_H_
