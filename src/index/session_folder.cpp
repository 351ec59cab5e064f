#include "index/session_folder.h"

#include "base/log_folder.h"
#include "index/index_format.h"
#include "platform/platform.h"

namespace vqlog {
bool OtherSpelling(profile::Transaction* index, const char* guid, std::string* name) {
  if (!platform::kNamesKeepLetterCase) return false;
  std::string spelling;
  if (!index->SectionSpelling(guid, &spelling) || spelling == guid) return false;
  *name = std::move(spelling);
  return true;
}

bool OtherSpelling(const char* guid, std::string* name) {
  if (!platform::kNamesKeepLetterCase) return false;
  std::string path;
  if (!JoinPath(LogFolder(), kIndexFileName, &path)) return false;
  profile::Transaction index(path);
  return OtherSpelling(&index, guid, name);
}

}  // namespace vqlog
