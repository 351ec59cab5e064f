// FolderAccess grants every local account read, write and delete access to a
// file, keeping the access list that the file has. Windows' security services
// are loaded by name when the object is made and given back when it goes; on
// a platform without them the object is never loaded.
#ifndef DEVEZIVA_HOUSEKEEPING_FOLDER_ACCESS_H_
#define DEVEZIVA_HOUSEKEEPING_FOLDER_ACCESS_H_

#include <cstdint>

#include "platform/platform.h"

namespace vqlog {

class FolderAccess {
 public:
  // Loads the security services. Cannot fail: an object whose loading failed
  // is simply not loaded.
  FolderAccess() = default;

  // Adds an entry that allows the Everyone group (S-1-1-0) to read, write and
  // delete path. Returns 0 on success, -1 when the object is not loaded, else
  // the error code of the first security call that failed.
  int32_t GrantEveryone(const char* path);

  bool is_loaded() const { return lists_.is_loaded(); }

 private:
  platform::AccessLists lists_;
};

}  // namespace vqlog

#endif  // DEVEZIVA_HOUSEKEEPING_FOLDER_ACCESS_H_
