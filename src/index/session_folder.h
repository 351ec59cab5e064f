// Which folder a session GUID names. Index sections match GUIDs without
// regard to the case of A-Z, and so does the folder of a session: on a file
// system that tells such names apart (Linux), a GUID names the folder spelled
// as it is when there is one, else the folder spelled as its section is in
// the index. A new session's folder is spelled as its GUID. On Windows every
// spelling names the same folder already.
#ifndef DEVEZIVA_INDEX_SESSION_FOLDER_H_
#define DEVEZIVA_INDEX_SESSION_FOLDER_H_

#include <string>

#include "profile/profile.h"

namespace vqlog {

// Sets *name to the spelling of guid's section in the index that index reads,
// as the name of the session folder to use instead of guid, when the file
// system tells the two apart, no folder in the log folder is spelled as guid
// and the section is spelled otherwise. False otherwise: the folder is
// spelled as guid. Costs nothing on Windows. REQUIRES: guid is usable in the
// log folder.
bool OtherSpelling(profile::Transaction* index, const char* guid, std::string* name);

// OtherSpelling over the current log folder's index, read only when no folder
// is spelled as guid.
bool OtherSpelling(const char* guid, std::string* name);

}  // namespace vqlog

#endif  // DEVEZIVA_INDEX_SESSION_FOLDER_H_
