#include "index/session_folder.h"

#include <utility>

#include "base/log_folder.h"
#include "index/index_format.h"
#include "platform/platform.h"

namespace vqlog {
namespace {

// Where every spelling names one folder, or one is spelled as guid, there is
// nothing to look up.
bool MaySpellOtherwise(const char* guid) {
  return platform::kNamesKeepLetterCase && !platform::FolderExists(Joined(LogFolder(), guid));
}

bool SectionSpelledOtherwise(profile::Transaction* index, const char* guid, std::string* name) {
  std::string spelling;
  if (!index->SectionSpelling(guid, &spelling) || spelling == guid) return false;
  *name = std::move(spelling);
  return true;
}

}  // namespace

bool OtherSpelling(profile::Transaction* index, const char* guid, std::string* name) {
  // The index at hand answers first: the folder is looked for only where it
  // spells the section otherwise.
  std::string spelling;
  if (!platform::kNamesKeepLetterCase || !SectionSpelledOtherwise(index, guid, &spelling) ||
      !MaySpellOtherwise(guid)) {
    return false;
  }
  *name = std::move(spelling);
  return true;
}

bool OtherSpelling(const char* guid, std::string* name) {
  std::string path;
  if (!MaySpellOtherwise(guid) || !JoinPath(LogFolder(), kIndexFileName, &path)) return false;
  profile::Transaction index(path, IndexVersionPath(path));
  return SectionSpelledOtherwise(&index, guid, name);
}

}  // namespace vqlog
