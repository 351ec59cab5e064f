#include "housekeeping/retention.h"

#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

ClearLogServices DefaultClearLogServices() { return {CurrentTime64}; }

int32_t ClearLog(int32_t days) { return ClearLog(days, DefaultClearLogServices()); }

namespace {

// Removes the folders of the sessions guids in log_folder: on a file system
// that tells names apart by letter case, every folder that names the session
// (a folder spelled as the section, and any other spelling that an earlier
// writer left). Returns the number of sessions that had a folder.
int32_t DeleteSessionFolders(const std::string& log_folder, const std::vector<std::string>& guids) {
  // The other spellings, by the spelling that a guid of the walk has.
  std::unordered_multimap<std::string, std::string> spellings;
  std::vector<platform::FolderEntry> entries;
  platform::Folder log;
  if (platform::kNamesKeepLetterCase && !guids.empty() && log.Open(log_folder) &&
      log.Entries(&entries)) {
    std::unordered_set<std::string> wanted(guids.begin(), guids.end());
    std::unordered_map<std::string, std::string> by_folded;
    for (const std::string& guid : guids) by_folded.emplace(FoldedName(guid), guid);
    for (const platform::FolderEntry& entry : entries) {
      if (wanted.count(entry.name) != 0) continue;
      auto it = by_folded.find(FoldedName(entry.name));
      if (it != by_folded.end()) spellings.emplace(it->second, entry.name);
    }
  }
  int32_t count = 0;
  for (const std::string& guid : guids) {
    bool existed = false;
    std::string path;
    if (JoinPath(log_folder, guid, &path)) existed = DeleteTree(path) == 1;
    auto [begin, end] = spellings.equal_range(guid);
    for (auto it = begin; it != end; ++it) {
      if (JoinPath(log_folder, it->second, &path) && DeleteTree(path) == 1) existed = true;
    }
    if (existed) ++count;
  }
  return count;
}

// The walk of ClearLog over the index of folder, under the folder's lock.
// Sets *cutoff_failed when a cutoff could not be computed; the caller writes
// that line once the lock is let go.
int32_t ClearExpired(const std::string& folder, int32_t days, const ClearLogServices& services,
                     bool* cutoff_failed) {
  std::string index;
  if (!JoinPath(folder, kIndexFileName, &index)) return -1;
  // The walk and its removals, as one change of the index for other writers.
  platform::FolderLock lock(folder);
  if (!lock.held()) return -1;
  int64_t length = QueryFileLength(index);
  if (length <= 0) return -1;

  // The whole walk is one change of the index: its removals reach the file
  // in one write at the end, not one rewrite per section. It walks the
  // sessions the reader lists.
  profile::Transaction transaction(index, IndexVersionPath(index));
  std::vector<std::string> names = SessionSectionNames(&transaction);
  if (names.empty()) return -1;

  std::vector<std::string> sessions;  // the GUIDs whose folders go
  for (const std::string& name : names) {
    int64_t cutoff;
    if (!ComputeCutoff(services.now(), days, &cutoff)) {
      *cutoff_failed = true;
      break;
    }
    char start[kStartTextSize] = {};
    transaction.GetString(name.c_str(), kKeyStartTime, "", start, kStartTextSize);
    Verdict verdict = JudgeSection(name, start, cutoff, folder);
    if (verdict == Verdict::kKeep) continue;
    if (verdict == Verdict::kClearSession) sessions.push_back(name);
    // The section goes whatever becomes of the folder.
    transaction.DeleteSectionAndReserves(name.c_str(), kReserveWidth);
  }
  // The index first: a session that it still lists keeps its logs. When the
  // index cannot be written, nothing is removed and the walk has failed.
  if (!transaction.Commit()) return -1;
  return DeleteSessionFolders(folder, sessions);
}

}  // namespace

int32_t ClearLog(int32_t days, const ClearLogServices& services) {
  const std::string& folder = LogFolder();
  if (days < 0) {
    DeleteTree(folder);
    return 0;
  }
  bool cutoff_failed = false;
  int32_t count = ClearExpired(folder, days, services, &cutoff_failed);
  // Written with no lock held: a debug sink or debugger hook may call back
  // into the library, which takes the same lock.
  if (cutoff_failed) platform::EmitDebugText("SystemException: ClearLog, mktime failed");
  return count;
}

void RunStartUpRetention() {
  RemoveIndexLeftovers();
  int32_t period = ReadLifeCycle(LogFolder());
  if (period > 0) ClearLog(period);
}

}  // namespace vqlog
