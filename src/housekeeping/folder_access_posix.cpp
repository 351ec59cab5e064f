// Linux has no Windows security services: the object is never loaded and
// every grant answers -1. The index keeps the permissions its creator gave it.
#include "housekeeping/folder_access.h"

namespace vqlog {

FolderAccess::FolderAccess() { loaded = LoadSecurityApi(); }

FolderAccess::~FolderAccess() = default;

int32_t FolderAccess::LoadSecurityApi() { return 0; }

int32_t FolderAccess::GrantEveryone(const char*) { return -1; }

}  // namespace vqlog
