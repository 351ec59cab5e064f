// The grant over Windows' security services, loaded from advapi32 by name.
#include <windows.h>

#include <aclapi.h>

#include "housekeeping/folder_access.h"
#include "platform/platform.h"

namespace vqlog {
namespace {

using GetNamedSecurityInfoFn = DWORD(WINAPI*)(LPCSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                              PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
using SetEntriesInAclFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL*);
using SetNamedSecurityInfoFn = DWORD(WINAPI*)(LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID,
                                              PSID, PACL, PACL);

// Read, write and delete: not the right to change the file's permissions or
// owner, which full access would also hand out.
constexpr DWORD kGrantedAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

}  // namespace

FolderAccess::FolderAccess() { loaded = LoadSecurityApi(); }

// library is null after a failed load, so only a library still held is released.
FolderAccess::~FolderAccess() {
  if (library != nullptr) {
    platform::ReleaseDynamicLibrary(library);
    library = nullptr;
  }
}

// All or nothing: returns 1 with library held and all four functions found, else 0 with library
// null. The pointers stay usable only while library is held, which is why it is kept until the
// destructor.
int32_t FolderAccess::LoadSecurityApi() {
  getNamedSecurityInfo = lookupAccountName = setEntriesInAcl = setNamedSecurityInfo = nullptr;
  library = platform::LoadDynamicLibrary("advapi32.dll");
  if (library == nullptr) return 0;
  getNamedSecurityInfo = platform::FindSymbol(library, "GetNamedSecurityInfoA");
  lookupAccountName = platform::FindSymbol(library, "LookupAccountNameA");
  setEntriesInAcl = platform::FindSymbol(library, "SetEntriesInAclA");
  setNamedSecurityInfo = platform::FindSymbol(library, "SetNamedSecurityInfoA");
  if (getNamedSecurityInfo != nullptr && lookupAccountName != nullptr &&
      setEntriesInAcl != nullptr && setNamedSecurityInfo != nullptr) {
    return 1;
  }
  // One missing function fails the whole load. Clearing library afterwards keeps the destructor
  // from releasing it a second time.
  platform::ReleaseDynamicLibrary(library);
  library = nullptr;
  return 0;
}

int32_t FolderAccess::GrantEveryone(const char* path) {
  if (loaded == 0) return -1;
  auto get_info = reinterpret_cast<GetNamedSecurityInfoFn>(getNamedSecurityInfo);
  auto set_entries = reinterpret_cast<SetEntriesInAclFn>(setEntriesInAcl);
  auto set_info = reinterpret_cast<SetNamedSecurityInfoFn>(setNamedSecurityInfo);

  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // On success current points into descriptor rather than to memory of its own, so descriptor must
  // outlive the merge below and is the only one of the two to be freed.
  DWORD result = get_info(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &current, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);

  // Everyone by its well-known SID, which resolves in every language.
  SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  EXPLICIT_ACCESS_A entry;
  ZeroMemory(&entry, sizeof entry);
  entry.grfAccessPermissions = kGrantedAccess;
  // GRANT_ACCESS adds these rights to those Everyone already has; SET_ACCESS would replace them.
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.pMultipleTrustee = nullptr;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name, so everyone must stay
  // in scope until set_entries returns.
  entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(&everyone);

  PACL updated = nullptr;
  // Builds a new list from current plus the entry, leaving current itself unchanged. The file is
  // not affected until set_info writes the new list.
  result = set_entries(1, &entry, current, &updated);
  if (result == ERROR_SUCCESS) {
    // Only the DACL is named in the flags, so the null owner and group leave the file's own as
    // they are.
    result = set_info(const_cast<LPSTR>(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, updated, nullptr);
    LocalFree(updated);
  }
  // Reached whether or not the merge or the write succeeded, so the descriptor is freed on both
  // paths.
  LocalFree(descriptor);
  // ERROR_SUCCESS is 0; otherwise this is the code of the merge or, if that succeeded, of the
  // write.
  return static_cast<int32_t>(result);
}

}  // namespace vqlog
