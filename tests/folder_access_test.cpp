// The access grant on a new index: Everyone may read, write and delete it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "housekeeping/folder_access.h"
#include "support/support.h"
#include "vqlog.h"

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vqlog {
namespace {

using test::TempFolder;

#ifdef _WIN32

// The access mask that the file's list allows the Everyone SID, or 0.
DWORD EveryoneAccess(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list returned in dacl lies inside descriptor, so descriptor alone is freed, and only after
  // the loop has finished with the list. A failed query answers 0, which no check for the wanted
  // rights can pass.
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return 0;
  }
  SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  DWORD mask = 0;
  // A file without any list leaves dacl null. Windows lets everyone in then, but the result stays
  // 0, because no entry names Everyone.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // The type is checked before the SID is read, since other kinds of entry can be laid out
    // differently. SidStart is merely the first word of a SID stored inside the entry, hence its
    // address.
    if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
        ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(reinterpret_cast<PSID>(&ace->SidStart), &everyone)) {
      // Rights spread over several entries add up. Entries that deny access are not subtracted, so
      // this is what the list grants, not the effective access.
      mask |= ace->Mask;
    }
  }
  LocalFree(descriptor);
  return mask;
}

TEST(FolderAccessTest, AGrantLetsEveryoneReadWriteAndDeleteButNotChangePermissions) {
  TempFolder folder;
  std::string file = folder / "VQIndex.db";
  test::WriteFile(file, "[s]\r\nk=v\r\n");
  FolderAccess access;
  ASSERT_TRUE(access.is_loaded());
  EXPECT_EQ(access.GrantEveryone(file.c_str()), 0);
  DWORD mask = EveryoneAccess(file);
  const DWORD wanted = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
  EXPECT_EQ(mask & wanted, wanted);
  // A grant of full control would pass the line above but fail here, as it includes both of these
  // rights.
  EXPECT_EQ(mask & (WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_EQ(test::ReadFile(file), "[s]\r\nk=v\r\n");
}

TEST(FolderAccessTest, AMissingPathReturnsTheErrorOfTheFirstCall) {
  TempFolder folder;
  FolderAccess access;
  int32_t result = access.GrantEveryone((folder / "missing").c_str());
  EXPECT_NE(result, 0);
  // -1 is the answer when the security services are not loaded, so a missing path must yield a
  // different error code.
  EXPECT_NE(result, -1);
}

TEST(FolderAccessTest, TheWriteThatCreatesTheIndexGrantsAccessToIt) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord r = {};
  r.guid = "g";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  std::string index = root / "VQLog" + "\\VQIndex.db";
  const DWORD wanted = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
  EXPECT_EQ(EveryoneAccess(index) & wanted, wanted);
}

TEST(FolderAccessTest, TheGrantOnTheIndexSurvivesEveryRewriteOfIt) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  std::string index = root / "VQLog" + "\\VQIndex.db";
  const DWORD wanted = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
  for (const char* guid : {"a", "b", "a", "b"}) {  // each restart replaces the file
    SessionRecord r = {};
    r.guid = guid;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    EXPECT_EQ(EveryoneAccess(index) & wanted, wanted) << guid;
  }
  std::vector<std::string> entries = {"VQIndex.db", "a", "b"};
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(test::Entries(root / "VQLog"), entries);
}

#else

TEST(FolderAccessTest, ARewriteOfTheIndexKeepsItsPermissions) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  std::string index = root / "VQLog" + "/VQIndex.db";
  SessionRecord r = {};
  r.guid = "a";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  // 0640 differs from the 0644 that a new file commonly gets under a umask of 022, so a
  // replacement that dropped the old mode would show.
  ASSERT_EQ(::chmod(index.c_str(), 0640), 0);
  for (const char* guid : {"b", "a", "b"}) {  // each restart replaces the file
    r.guid = guid;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    struct stat st;
    ASSERT_EQ(::stat(index.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << guid;
  }
  std::vector<std::string> entries = {"VQIndex.db", "a", "b"};
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(test::Entries(root / "VQLog"), entries);
}

TEST(FolderAccessTest, WithoutWindowsSecurityServicesEveryGrantAnswersMinusOne) {
  TempFolder folder;
  std::string file = folder / "VQIndex.db";
  test::WriteFile(file, "x");
  FolderAccess access;
  EXPECT_FALSE(access.is_loaded());
  EXPECT_EQ(access.GrantEveryone(file.c_str()), -1);
  // A missing path gets the same answer as a real one, so -1 tells nothing about the file.
  EXPECT_EQ(access.GrantEveryone((folder / "missing").c_str()), -1);
}

#endif

}  // namespace
}  // namespace vqlog
