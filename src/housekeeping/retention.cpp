#include "housekeeping/retention.h"

#include <cstring>
#include <ctime>
#include <new>

#include "base/clock.h"
#include "base/log_folder.h"
#include "base/session_guid.h"
#include "index/index_format.h"
#include "index/index_writer.h"
#include "platform/platform.h"
#include "profile/profile.h"

namespace vqlog {
namespace {

// REMOTE_STIME is read into 24 bytes: at most 23 characters count.
constexpr uint32_t kStartTextSize = 24;

constexpr int64_t kSecondsPerDay = 86400;

bool SameClockTime(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

bool AllocateList(size_t size, std::vector<char>* list) {
  try {
    list->assign(size, '\0');
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool ComputeCutoff(int64_t now, int32_t days, int64_t* cutoff) {
  // More days than have passed since 1970 (two to spare for any change of the
  // zone's offset) reach back before it. Such periods never reach the C
  // library: some overflow on them and answer a time after 1970.
  if (days > now / kSecondsPerDay + 2) return false;
  std::tm local;
  if (!platform::LocalTimeOf(now, &local)) return false;
  std::tm wanted = local;
  wanted.tm_mday -= days;

  // Daylight-saving time is decided for the cutoff day, not carried over
  // from now: carried over, it would put the cutoff an hour off.
  std::tm decided = wanted;
  decided.tm_isdst = -1;
  int64_t time;
  if (!platform::TimeOfLocal(&decided, &time)) return false;

  // In the hour that a change back to standard time repeats, mktime picks one
  // of the two occurrences as it likes (the C libraries differ). Take the one
  // with now's flag whenever that flag gives the same clock time.
  if (local.tm_isdst >= 0 && decided.tm_isdst != local.tm_isdst) {
    std::tm same = wanted;
    same.tm_isdst = local.tm_isdst;
    int64_t other;
    if (platform::TimeOfLocal(&same, &other) && same.tm_isdst == local.tm_isdst &&
        SameClockTime(same, decided)) {
      time = other;
    }
  }
  // Some C libraries convert times before 1970 and some do not; none counts.
  if (time < 0) return false;
  *cutoff = time;
  return true;
}

Verdict JudgeSection(const std::string& name, const std::string& start_text, int64_t cutoff,
                     const std::string& log_folder) {
  if (start_text.empty() || !IsExpired(ParseIndexTime(start_text), cutoff)) {
    return Verdict::kKeep;
  }
  // "abc." or "abc " would reach the folder "abc" on Windows, ".." the log
  // folder's parent: only a name that the writers accept is a session folder.
  return IsUsableSessionGuid(name.c_str(), log_folder) ? Verdict::kClearSession
                                                       : Verdict::kDropSection;
}

namespace {

// Removes what folder holds, walking by folder handles: each subfolder is
// opened through its parent's handle and held while it is emptied, so a
// folder swapped for a link at any moment is never followed out of the tree.
void EmptyFolder(const platform::Folder& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!folder.Entries(&entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    std::string path;
    if (!JoinPath(folder.path(), entry.name, &path)) continue;
    if (entry.is_link) {
      folder.RemoveEntry(entry.name, entry.is_folder);  // the link alone
    } else if (entry.is_folder) {
      // The subfolder's listing pattern must fit as well.
      if (entry.name[0] == '.' || path.size() + 2 > kMaxPathLength) continue;
      platform::Folder child;
      if (!child.OpenChild(folder, entry.name)) continue;  // no longer a folder
      EmptyFolder(child);
      child.Close();
      // Goes only when everything in it went; a link put in its place
      // meanwhile is not a folder to this removal.
      folder.RemoveEntry(entry.name, true);
    } else {
      folder.RemoveEntry(entry.name, false);
    }
  }
}

}  // namespace

int32_t DeleteTree(const std::string& folder) {
  // The folder's listing pattern, folder + separator + "*", must fit.
  if (folder.size() + 2 > kMaxPathLength) return 0;
  size_t cut = folder.rfind(platform::kPathSeparator);
  if (cut == std::string::npos || cut + 1 == folder.size()) return 0;
  std::string name = folder.substr(cut + 1);
  platform::Folder parent, tree;
  std::string parent_path = folder.substr(0, cut);
  // "/" and "C:\" name roots; "" and "C:" would not.
  if (parent_path.empty() || parent_path.back() == ':')
    parent_path.push_back(platform::kPathSeparator);
  if (!parent.Open(parent_path)) return 0;
  if (!tree.OpenChild(parent, name)) {
    // Anyone who can write in the log folder could plant a link to any
    // folder; only the link goes.
    if (!platform::IsLink(folder)) return 0;
    platform::RemoveLink(folder);
    return 1;
  }
  EmptyFolder(tree);
  tree.Close();
  parent.RemoveEntry(name, true);
  return 1;
}

int32_t ReadLifeCycle(const std::string& folder) {
  std::string config;
  if (!JoinPath(folder, kConfigFileName, &config)) return 0;
  return static_cast<int32_t>(profile::GetInt(kConfigSection, kKeyLifeCycle, 0, config));
}

ClearLogServices DefaultClearLogServices() { return {CurrentTime64, AllocateList}; }

int32_t ClearLog(int32_t days) { return ClearLog(days, DefaultClearLogServices()); }

int32_t ClearLog(int32_t days, const ClearLogServices& services) {
  const std::string& folder = LogFolder();
  if (days < 0) {
    DeleteTree(folder);
    return 0;
  }
  std::string index;
  if (!JoinPath(folder, kIndexFileName, &index)) return -1;
  // The walk and its removals, as one change of the index for other writers.
  platform::FolderLock lock(folder);
  int32_t length = QueryFileLength(index);
  if (length <= 0) return -1;

  // One byte more than the file always holds the whole list; the last byte
  // stays 0, so the list ends inside the buffer.
  std::vector<char> list;
  if (!services.allocate_list(static_cast<size_t>(length) + 1, &list)) return -1;
  // The whole walk is one change of the index: its removals reach the file
  // in one write at the end, not one rewrite per section.
  profile::Transaction transaction(index);
  transaction.GetSectionNames(list.data(), static_cast<uint32_t>(list.size()));
  if (list[0] == '\0') return -1;

  int32_t count = 0;
  const char* end = list.data() + list.size();
  for (const char* name = list.data(); name < end && *name != '\0'; name += std::strlen(name) + 1) {
    int64_t cutoff;
    if (!ComputeCutoff(services.now(), days, &cutoff)) {
      platform::EmitDebugText("SystemException: ClearLog, mktime failed");
      break;
    }
    char start[kStartTextSize] = {};
    transaction.GetString(name, kKeyStartTime, "", start, kStartTextSize);
    Verdict verdict = JudgeSection(name, start, cutoff, folder);
    if (verdict == Verdict::kKeep) continue;
    if (verdict == Verdict::kClearSession) {
      std::string session;
      if (JoinPath(folder, name, &session) && DeleteTree(session) == 1) ++count;
    }
    // The section goes whatever became of the folder.
    transaction.WriteSection(name, nullptr);
  }
  transaction.Commit();
  return count;
}

void RunStartUpRetention() {
  RemoveIndexLeftovers();
  int32_t period = ReadLifeCycle(LogFolder());
  if (period > 0) ClearLog(period);
}

}  // namespace vqlog
