/*
 * Passes grants to the platform's access lists, or answers -1 when those are not loaded.
 */
#include "housekeeping/folder_access.h"

namespace vqlog {

int32_t FolderAccess::GrantEveryone(const char* path) {
  return lists_.is_loaded() ? lists_.GrantEveryone(path) : -1;
}

}  // namespace vqlog
