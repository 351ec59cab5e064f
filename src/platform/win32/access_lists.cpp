// The access lists over Windows' security services, loaded from advapi32 by
// name.
#include <windows.h>

#include <aclapi.h>

#include "platform/platform.h"

namespace vqlog::platform {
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

// The function pointers are valid only while library stays loaded, so the two are kept and
// released together.
struct AccessLists::Services {
  void* library;
  GetNamedSecurityInfoFn get_info;
  SetEntriesInAclFn set_entries;
  SetNamedSecurityInfoFn set_info;
};

// All or nothing: if the library or one of the four symbols is missing, it returns without
// creating services_, and a library already loaded is released first.
AccessLists::AccessLists() {
  void* library = LoadDynamicLibrary("advapi32.dll");
  if (library == nullptr) return;
  void* get_info = FindSymbol(library, "GetNamedSecurityInfoA");
  void* lookup_account = FindSymbol(library, "LookupAccountNameA");
  void* set_entries = FindSymbol(library, "SetEntriesInAclA");
  void* set_info = FindSymbol(library, "SetNamedSecurityInfoA");
  if (get_info == nullptr || lookup_account == nullptr || set_entries == nullptr ||
      set_info == nullptr) {
    ReleaseDynamicLibrary(library);
    return;
  }
  services_ = new Services{library, reinterpret_cast<GetNamedSecurityInfoFn>(get_info),
                           reinterpret_cast<SetEntriesInAclFn>(set_entries),
                           reinterpret_cast<SetNamedSecurityInfoFn>(set_info)};
}

AccessLists::~AccessLists() {
  if (services_ == nullptr) return;
  // The handle is read from services_, so the release has to come before the delete.
  ReleaseDynamicLibrary(services_->library);
  delete services_;
}

// Reads the path's current access list, merges in an entry for Everyone and writes the result
// back. Returns a Windows error code, ERROR_SUCCESS (0) when all three steps worked. services_ is
// used without a null test, so the constructor must have loaded the services.
int32_t AccessLists::GrantEveryone(const char* path) {
  auto get_info = services_->get_info;
  auto set_entries = services_->set_entries;
  auto set_info = services_->set_info;

  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD result = get_info(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &current, nullptr, &descriptor);
  // Nothing has been allocated at this point, so a plain return leaks nothing.
  if (result != ERROR_SUCCESS) return static_cast<int32_t>(result);

  // Everyone by its well-known SID, which resolves in every language.
  SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  EXPLICIT_ACCESS_A entry;
  ZeroMemory(&entry, sizeof entry);
  entry.grfAccessPermissions = kGrantedAccess;
  // GRANT_ACCESS adds these rights to those Everyone already has, where SET_ACCESS would replace
  // them.
  entry.grfAccessMode = GRANT_ACCESS;
  // On a directory, the files and directories inside it inherit the entry too.
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.pMultipleTrustee = nullptr;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field holds a pointer to the SID rather than a name, hence the cast.
  entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(&everyone);

  PACL updated = nullptr;
  // Builds a new list and leaves current as it was.
  result = set_entries(1, &entry, current, &updated);
  if (result == ERROR_SUCCESS) {
    result = set_info(const_cast<LPSTR>(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, updated, nullptr);
    LocalFree(updated);
  }
  // current points into descriptor, so this waits until the merge is done; current is never freed
  // by itself.
  LocalFree(descriptor);
  return static_cast<int32_t>(result);
}

}  // namespace vqlog::platform
