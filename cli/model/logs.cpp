/*
 * Reads the sessions and records of a log folder by having the library play them to a viewer
 * window, and turns what arrives into Session and Record values. The constructor decides where the
 * library reads: in the folder itself, or, when a configuration file is there, in a private
 * temporary copy. While copy_root_ is set, VisitSessions and PlayLog bring the file they need up
 * to date in the copy before each playback. Play then hands the records to a callback, and
 * ReadLog, StreamLog and ReadNew compare the bytes those records account for with the file's size
 * to report damage. ReadNew instead copies just the bytes after a cursor, so that a growing log
 * can be followed.
 */
#include "model/logs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "base/log_folder.h"
#include "base/session_guid.h"
#include "housekeeping/retention.h"
#include "index/index_format.h"
#include "output/format.h"
#include "platform/platform.h"
#include "records/record_format.h"

namespace vqlog::cli {
namespace {

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Creates path and its missing parents.
bool MakeFolders(const std::string& path) {
  // The empty path ends the recursion for a relative path: for "a/b", the call for "a" finds no
  // separator and creates it, then "b" is made inside it.
  if (path.empty() || FolderExists(path)) return true;
  size_t cut = path.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
  // The second look accepts a folder that something else created after the first check.
  return MakeFolder(path) || FolderExists(path);
}

// Opens the file at relative beneath folder (a name in it, or GUID and name)
// as the library opens the log folder's files: the folder taken as given,
// nothing beneath it followed through a link, only a plain file that no
// other name reaches, never waiting on a FIFO nor reading a device. False
// when it is missing or refused.
bool OpenInLogFolder(const std::string& folder, const std::string& relative,
                     platform::File* file) {
  platform::Folder log;
  if (!log.Open(folder)) return false;
  size_t cut = relative.find(kPathSeparator);
  // A name without a separator, such as the index, lies directly in the log folder; otherwise the
  // part before the first separator is opened as a child folder first, so that each step goes
  // through the checked Folder handles and not through a joined path.
  if (cut == std::string::npos) return file->Open(log, relative, platform::File::Mode::kRead);
  platform::Folder session;
  return session.OpenChild(log, relative.substr(0, cut)) &&
         file->Open(session, relative.substr(cut + 1), platform::File::Mode::kRead);
}

// Why the file at relative beneath folder cannot be read, or empty when it
// can (or is missing).
std::string WhyUnreadable(const std::string& folder, const std::string& relative) {
  std::string path = folder + kPathSeparator + relative;
  FileState state = StateOf(path);
  if (!state.exists) return std::string();
  if (state.is_folder) return "cannot read " + path + ": it is a folder";
  platform::File file;
  // Cleared first, so that an EACCES left over from an earlier call is not taken for the reason of
  // this one.
  errno = 0;
  if (!OpenInLogFolder(folder, relative, &file)) {
    if (errno == EACCES) return "cannot read " + path + ": " + std::strerror(errno);
    return "cannot read " + path +
           ": not a plain file of its own (a link, a device, a FIFO or a file that another name "
           "also reaches), which the library does not read either";
  }
  char byte;
  // One byte is enough to show that reading works. An empty file returns 0 here and counts as
  // readable.
  if (file.Read(&byte, 1) < 0) return "cannot read " + path + ": a read failed";
  return std::string();
}

// Copies the bytes of the file at relative beneath folder from offset on, as
// far as its length went when it was opened, to the new file at to; keeps
// the last `keep` of them in *tail. False, with *reason, when it cannot.
bool CopyLogBytes(const std::string& folder, const std::string& relative, int64_t offset,
                  const std::string& to, size_t keep, int64_t* copied, std::string* tail,
                  std::string* reason) {
  platform::File file;
  if (!OpenInLogFolder(folder, relative, &file)) {
    *reason = WhyUnreadable(folder, relative);
    return false;
  }
  // The length is taken once: bytes that a writer appends during the copy are left out, so the
  // loop ends even when the log keeps growing.
  int64_t length = file.Length();
  std::FILE* out = OpenFile(to, "wb");
  if (out == nullptr) {
    *reason = "cannot write the private copy " + to + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  int64_t done = 0;
  bool ok = true;
  while (offset + done < length) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length - offset - done, buffer.size()));
    int64_t got = file.ReadAt(offset + done, buffer.data(), want);
    if (got < 0) {
      *reason = "cannot read " + folder + kPathSeparator + relative + ": a read failed";
      ok = false;
      break;
    }
    // The file became shorter than the length taken above. What was copied so far stands, and
    // *copied tells the caller how much that is.
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      *reason = "cannot write the private copy " + to;
      ok = false;
      break;
    }
    if (tail != nullptr) {
      tail->append(buffer.data(), static_cast<size_t>(got));
      // Trimming only past twice the wanted size keeps the erasing rare: with keep at 100, the
      // tail grows to more than 200 bytes before it is cut back to 100. The exact cut comes after
      // the loop.
      if (tail->size() > 2 * keep) tail->erase(0, tail->size() - keep);
    }
    done += got;
  }
  // Closing writes out what is still buffered, so a full disk may show only here. The call comes
  // before the test of ok because the file must be closed in either case, while an earlier reason
  // is kept.
  if (std::fclose(out) != 0 && ok) {
    *reason = "cannot write the private copy " + to;
    ok = false;
  }
  if (tail != nullptr && tail->size() > keep) tail->erase(0, tail->size() - keep);
  *copied = done;
  return ok;
}

// Reads width bytes, lowest first: 05 01 with width 2 gives 5 + 256 = 261. The caller makes sure
// that at + width lies within bytes; a width above 4 would not fit the result.
uint32_t Little(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The length field that a sound record of the type carries.
uint64_t SoundLength(int type, const Record& r) {
  // A system record carries its length in value, which is read as unsigned. A consult record's
  // text is stored without a closing zero byte, unlike that of the other types.
  if (type == LOG_SYSTEM) return static_cast<uint32_t>(r.value);
  if (type == LOG_CONSULT) return r.bytes.size();
  return r.bytes.size() + 1;  // the stored zero byte
}

// The bytes that a record of the type takes in its file besides its length
// field's count: the field itself and a code.
uint64_t Framing(int type) {
  // Added to SoundLength, this gives a record's whole size in the file: a LOG_TRANS record with 10
  // bytes of text takes 2 + 2 for field and code and 11 for the text with its zero byte, 15 in
  // all.
  return (type == LOG_SYSTEM ? 4 : 2) + (type == LOG_TRANS || type == LOG_DEBUG ? 2 : 0);
}

// The warnings about the bytes of a record log that the records read from it
// do not account for. A sound record's length field is what its text needs:
// a damaged one swallows the records after it, or claims more than the file
// holds. name is the file as the user knows it; path the one that was read.
// sound holds each record's SoundLength, in file order.
std::vector<std::string> DamageOf(const std::string& folder, const std::string& relative,
                                  const std::string& name, int type,
                                  const std::vector<uint64_t>& sound) {
  const std::string path = folder + kPathSeparator + relative;
  // A sound log is settled by its size alone; the whole file is read into memory only when the
  // sizes differ.
  FileState state = StateOf(path);
  if (!state.exists || static_cast<uint64_t>(state.size) == SoundBytes(type, sound)) return {};

  std::string bytes;
  platform::File file;
  if (OpenInLogFolder(folder, relative, &file)) {
    char buffer[1 << 16];
    for (int64_t got; (got = file.Read(buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  return DamageIn(bytes, name, type, sound);
}

}  // namespace

// The file size that the records account for. No records give 0, so an empty log counts as sound.
uint64_t SoundBytes(int type, const std::vector<uint64_t>& sound) {
  uint64_t expected = 0;
  for (uint64_t length : sound) expected += Framing(type) + length;
  return expected;
}

std::string UnreadableLog(const std::string& folder, const std::string& guid, int type) {
  return WhyUnreadable(folder, guid + kPathSeparator + LogFileName(type));
}

// Walks the file by the length fields stored in it and pairs the i-th field with sound[i], the
// length that the i-th played record needs. Matching totals end the check at once.
std::vector<std::string> DamageIn(std::string_view bytes, const std::string& name, int type,
                                  const std::vector<uint64_t>& sound) {
  if (bytes.size() == SoundBytes(type, sound)) return {};
  const size_t header = type == LOG_SYSTEM ? 4 : 2;
  const size_t code = type == LOG_TRANS || type == LOG_DEBUG ? 2 : 0;
  std::vector<std::string> warnings;
  uint64_t at = 0;
  for (size_t i = 0; i < sound.size() && at + header <= bytes.size(); ++i) {
    // The sums are made in 64 bits, so even the largest 4-byte length cannot wrap end around to a
    // small value and slip past the check against the file's size.
    uint64_t stored = Little(bytes, static_cast<size_t>(at), header);
    uint64_t sound_here = sound[i];
    uint64_t end = at + header + stored + code;
    if (end > bytes.size()) {
      // With two 5-byte records in a 10-byte file, a first field damaged from 3 to 10 gives end =
      // 0 + 2 + 10 = 12: the record claims 10 bytes and the file ends 2 short. Since at then lies
      // beyond the file, both the loop and the stray byte check stop.
      warnings.push_back(
          name + ": damaged at byte " + std::to_string(at) + ": record " + std::to_string(i + 1) +
          " claims " + Plural(stored, "byte", "bytes") + ", the file ends " +
          Plural(static_cast<int64_t>(end - bytes.size()), "byte", "bytes") + " short of them");
    } else if (stored != sound_here && type != LOG_SYSTEM) {
      // With three such records, 15 bytes, the same claim of 10 fits in the file: the text needs
      // 3, so 7 bytes after it are swallowed. The std::min keeps the unsigned difference at 0 when
      // the field claims less than the text needs.
      warnings.push_back(name + ": damaged at byte " + std::to_string(at) + ": record " +
                         std::to_string(i + 1) + " claims " + Plural(stored, "byte", "bytes") +
                         ", its text holds " + Plural(sound_here, "byte", "bytes") + "; " +
                         Plural(stored - std::min(stored, sound_here), "byte", "bytes") +
                         " after it are not shown");
    }
    at = end;
  }
  // What is left is too short for another length field: a walk that stops at byte 10 of an 11-byte
  // file, with a 2-byte field, reports 1 stray byte from byte 10.
  if (at < bytes.size() && bytes.size() - at < header) {
    warnings.push_back(name + ": " + Plural(bytes.size() - at, "stray byte", "stray bytes") +
                       " at its end, from byte " + std::to_string(at));
  }
  return warnings;
}

namespace {

// Keeps the order of the records, which DamageIn relies on to match lengths with the fields in the
// file.
std::vector<uint64_t> SoundLengths(int type, const std::vector<Record>& records) {
  std::vector<uint64_t> sound;
  sound.reserve(records.size());
  for (const Record& r : records) sound.push_back(SoundLength(type, r));
  return sound;
}

}  // namespace

const char* LogFileName(int type) {
  // The check must come before the cast: a type beyond 16 bits would otherwise be folded onto
  // another one, 65537 onto 1.
  if (type < LOG_CONSULT || type > LOG_DEBUG) return "";
  return records::FormatOf(static_cast<uint16_t>(type)).file_name;
}

// Guards the use of the text as a folder name directly beneath the log folder: "." and ".." would
// name other folders, and a separator of either kind, refused on every platform, would lead to a
// deeper path.
bool IsSessionGuid(const std::string& guid) {
  return !guid.empty() && guid.size() <= kMaxGuidLength && guid != "." && guid != ".." &&
         guid.find_first_of("/\\") == std::string::npos;
}

Logs::Logs(const std::string& root, Access access, std::FILE* err) : root_(root) {
  // An empty root means the current folder. Left empty, the separator put after it would make the
  // log folder's path start at the top of the file system.
  if (root_.empty()) root_.assign(1, '.');
  // Checked before MakeFolders, so that a root refused for its length leaves no new folders
  // behind.
  if (root_.size() > kMaxRootLength) {
    throw Failure(kExitError, "root folder path longer than " + std::to_string(kMaxRootLength) +
                                    " characters: " + root_);
  }
  if (access == Access::kCreate && !MakeFolders(root_)) {
    throw Failure(kExitError, "cannot create folder " + root_);
  }
  FileState state = StateOf(root_);
  if (!state.exists) throw Failure(kExitError, "no such folder: " + root_);
  if (!state.is_folder) {
    throw Failure(kExitError,
                  "not a folder: " + root_ + " (--root names the folder that holds VQLog)");
  }
  if (!viewer_.ok()) throw Failure(kExitError, "cannot create a viewer window");
  // The library and its file code take the root as the system spells it.
  std::string library_root = LibraryPath(root_);
  if (library_root.empty()) {
    throw Failure(kExitError, "the library cannot open " + root_ +
                                  ": it takes folders by their ANSI name, and this one has none "
                                  "(neither in the system's code page nor as a short name)");
  }
  root_ = library_root;
  folder_ = root_ + kPathSeparator + kLogFolderName;
  std::string config = folder_ + kPathSeparator + kConfigFileName;
  bool has_config = StateOf(config).exists;
  if (!has_config) {
    // No retention can run: the library reads the logs in place.
    dlVQLogInitData(root_.c_str());
    return;
  }
  // A private copy without the configuration: the library's retention finds
  // no period there and clears nothing.
  copy_root_ = MakeTemporaryFolder();
  if (copy_root_.empty() || !MakeFolder(copy_root_ + kPathSeparator + kLogFolderName)) {
    // Removed by hand because the destructor does not run for an object whose constructor throws.
    if (!copy_root_.empty()) RemoveTree(copy_root_);
    throw Failure(kExitError, "cannot make a temporary folder to read " + folder_ +
                                    " without its LifeCycle retention");
  }
  dlVQLogInitData(copy_root_.c_str());
  // For reading, the library stays on the copy as long as this object lives. The copy is still
  // empty here; each read fills in the file it needs.
  if (access == Access::kRead) return;

  // A command that changes the logs lets the library's retention run, and
  // tells what it cleared.
  std::vector<Session> before = Sessions(nullptr);
  // The sessions in before were read through the copy, before the library is started on the real
  // root, so they include those about to be cleared. From here on the empty copy_root_ makes
  // Sessions read in place, which shows what the retention left.
  RemoveTree(copy_root_);
  copy_root_.clear();
  dlVQLogInitData(root_.c_str());
  int64_t period = vqlog::ReadLifeCycle(folder_);
  std::set<std::string> kept;
  for (const Session& s : Sessions(nullptr)) kept.insert(s.guid);
  // Points into before, which must therefore stay unchanged until the messages are written.
  std::vector<const Session*> cleared;
  for (const Session& s : before) {
    if (kept.count(s.guid) == 0) cleared.push_back(&s);
  }
  if (cleared.empty()) return;
  std::fprintf(err,
               "vqlog: the library's start-up retention cleared %s: LifeCycle=%lld in %s "
               "clears the sessions started more than %s ago\n",
               Plural(static_cast<int64_t>(cleared.size()), "session", "sessions").c_str(),
               static_cast<long long>(period), config.c_str(),
               Plural(period, "day", "days").c_str());
  for (const Session* s : cleared) {
    std::tm local;
    std::string start = LocalTime(s->start_time, &local) ? FormatLocal(local) : "?";
    std::fprintf(err, "vqlog: cleared %s, started %s\n", SystemTextToUtf8(s->guid).c_str(),
                 start.c_str());
  }
  std::fflush(err);
}

// An empty copy_root_ means that the library read in place and there is nothing to remove.
Logs::~Logs() {
  if (!copy_root_.empty()) RemoveTree(copy_root_);
}

std::string Logs::IndexPath() const { return folder_ + kPathSeparator + kIndexFileName; }

std::string Logs::SessionFolder(const std::string& guid) const {
  return folder_ + kPathSeparator + guid;
}

// Brings one file of the copy up to date with the real one. It fails only when the real file
// exists and cannot be copied.
bool Logs::Refresh(const std::string& relative, std::string* reason) {
  std::string from = folder_ + kPathSeparator + relative;
  std::string to = copy_root_ + kPathSeparator + kLogFolderName + kPathSeparator + relative;
  if (!StateOf(from).exists) {
    // The file may have been deleted since the last read; without this, its old copy would still
    // be played.
    RemoveFileIfAny(to);
    return true;
  }
  size_t cut = relative.find(kPathSeparator);
  if (cut != std::string::npos) {
    // The result is not looked at, since the folder is often there already from an earlier read.
    // If it cannot be made, opening the copy fails below and gives the reason.
    MakeFolder(copy_root_ + kPathSeparator + kLogFolderName + kPathSeparator +
               relative.substr(0, cut));
  }
  std::string why = WhyUnreadable(folder_, relative);
  int64_t copied = 0;
  if (!why.empty() || !CopyLogBytes(folder_, relative, 0, to, 0, &copied, nullptr, &why)) {
    *reason = why;
    // Part of the file may have been written by then; it must not be played as if it were the
    // whole log.
    RemoveFileIfAny(to);
    return false;
  }
  return true;
}

// Moves the library from the real folder to a copy, once; later calls change nothing. Afterwards
// the other reading methods go through the copy as well, because they look at copy_root_.
bool Logs::UsePrivateCopy(std::string* reason) {
  if (!copy_root_.empty()) return true;
  copy_root_ = MakeTemporaryFolder();
  if (copy_root_.empty() || !MakeFolder(copy_root_ + kPathSeparator + kLogFolderName)) {
    if (!copy_root_.empty()) RemoveTree(copy_root_);
    // Back to empty, so that later reads still take the real folder and the destructor has nothing
    // to remove.
    copy_root_.clear();
    *reason = "cannot make a temporary folder to follow " + folder_;
    return false;
  }
  dlVQLogInitData(copy_root_.c_str());
  return true;
}

size_t Logs::VisitSessions(const int32_t* day, const std::function<void(Session&&)>& visit) {
  std::string reason;
  // The index is copied anew for each read, so sessions added since the last one appear.
  if (!copy_root_.empty() && !Refresh(kIndexFileName, &reason)) throw Failure(kExitError, reason);
  size_t count = 0;
  int32_t result = viewer_.Read(LOG_INDEX, day, [&](uintptr_t wparam, intptr_t lparam) {
    // The upper part of wparam tells the type of the record; messages of another type are skipped,
    // since lparam would then not point to a SessionRecord.
    if ((wparam >> 16) != LOG_INDEX) return;
    const auto* record = reinterpret_cast<const SessionRecord*>(lparam);
    Session s;
    s.guid = Text(record->guid);
    s.owner_id = Text(record->ownerId);
    s.agent_pc = Text(record->agentPc);
    s.agent_ip = Text(record->agentIp);
    s.agent_os = Text(record->agentOs);
    s.remote_mode = Text(record->remoteMode);
    s.remote_type = Text(record->remoteType);
    s.step_trace = record->stepTrace != 0;
    s.start_time = record->startTime;
    s.finish_time = record->finishTime;
    ++count;
    visit(std::move(s));
  });
  // A negative result alone is no error: a missing index gives an empty reason and so no sessions.
  // The reason is sought in the real folder, the one the user knows.
  if (result < 0 && count == 0) {
    std::string why = WhyUnreadable(folder_, kIndexFileName);
    if (!why.empty()) throw Failure(kExitError, why);
  }
  return count;
}

std::vector<Session> Logs::Sessions(const int32_t* day) {
  std::vector<Session> sessions;
  VisitSessions(day, [&sessions](Session&& s) { sessions.push_back(std::move(s)); });
  return sessions;
}

// Compares the GUID exactly, braces and case included, and takes the first match in index order.
// *session is left as it was when there is none.
bool Logs::FindSession(const std::string& guid, Session* session) {
  for (Session& s : Sessions(nullptr)) {
    if (s.guid == guid) {
      *session = std::move(s);
      return true;
    }
  }
  return false;
}

// Sets *real to the file as the user knows it and *path to the one the library plays; they differ
// just when the copy is in use, which callers test. Both are set before Refresh can fail, and a
// failed Refresh returns -1 with *error filled.
int32_t Logs::PlayLog(const std::string& guid, int type, int year,
                      const std::function<void(Record&&)>& visit, std::string* path,
                      std::string* real, std::string* error, ViewerWindow* window) {
  std::string relative = guid + kPathSeparator + LogFileName(type);
  *real = folder_ + kPathSeparator + relative;
  std::string session_folder = SessionFolder(guid);
  *path = *real;
  if (!copy_root_.empty()) {
    if (!Refresh(relative, error)) return -1;
    session_folder = copy_root_ + kPathSeparator + kLogFolderName + kPathSeparator + guid;
    *path = session_folder + kPathSeparator + LogFileName(type);
  }
  return Play(guid, type, year, session_folder, visit, window);
}

int32_t Logs::Play(const std::string& guid, int type, int year, const std::string& session_folder,
                   const std::function<void(Record&&)>& visit, ViewerWindow* window) {
  // The debug reader takes a name that exists as a folder path: given the
  // session folder's whole path, it never looks in the current folder.
  std::string data = type == LOG_DEBUG ? session_folder : guid;
  // A caller may bring a window of its own for the playback; otherwise the shared viewer_ is used.
  ViewerWindow& viewer = window != nullptr ? *window : viewer_;
  return viewer.Read(type, data.c_str(), [&visit, type, year](uintptr_t wparam, intptr_t lparam) {
    if (static_cast<int>(wparam >> 16) != type) return;
    const auto* entry = reinterpret_cast<const LogEntry*>(lparam);
    Record r;
    r.type = type;
    r.value = entry->value;
    r.year = year;
    if (entry->text != nullptr) {
      if (type == LOG_SYSTEM) {
        // System data may hold zero bytes, so its length comes from value. The other types end at
        // their first zero byte, and a null text leaves the bytes empty.
        r.bytes.assign(entry->text, static_cast<uint32_t>(entry->value));
      } else {
        r.bytes = entry->text;
      }
    }
    visit(std::move(r));
  });
}

LogRead Logs::ReadLog(const std::string& guid, int type, int year) {
  LogRead read;
  std::vector<Record>& records = read.records;
  std::string path, real;
  int32_t result = PlayLog(
      guid, type, year, [&records](Record&& r) { records.push_back(std::move(r)); }, &path, &real,
      &read.error);
  if (!read.error.empty()) return read;
  std::string relative = guid + kPathSeparator + LogFileName(type);
  const std::string& base =
      path == real ? folder_ : copy_root_ + kPathSeparator + kLogFolderName;
  // Some records before a failure are still worth showing, so the cause is looked for only when
  // none came. A missing file gives no cause and passes as an empty log.
  if (result < 0 && records.empty()) {
    read.error = WhyUnreadable(base, relative);
    if (!read.error.empty() && path != real) {
      // WhyUnreadable puts the path it was given into each message, so the temporary path is found
      // there and replaced by the one the user knows.
      read.error.replace(read.error.find(path), path.size(), real);
    }
    if (!read.error.empty()) return read;
  }
  read.warnings = DamageOf(base, relative, real, type, SoundLengths(type, records));
  return read;
}

// Like ReadLog, but passes each record on without keeping it, so a long log takes little memory.
// Only the running total of bytes is kept to compare with the file's size.
LogRead Logs::StreamLog(const std::string& guid, int type,
                        const std::function<void(Record&&)>& visit, ViewerWindow* window,
                        int year) {
  LogRead read;
  std::string path, real;
  uint64_t expected = 0;
  size_t count = 0;
  int32_t result = PlayLog(
      guid, type, year,
      [&](Record&& r) {
        expected += Framing(type) + SoundLength(type, r);
        ++count;
        visit(std::move(r));
      },
      &path, &real, &read.error, window);
  if (!read.error.empty()) return read;
  std::string relative = guid + kPathSeparator + LogFileName(type);
  const std::string& base =
      path == real ? folder_ : copy_root_ + kPathSeparator + kLogFolderName;
  FileState state = StateOf(base + kPathSeparator + relative);
  if (result < 0 && count == 0 && state.exists) {
    read.error = WhyUnreadable(base, relative);
    if (!read.error.empty() && path != real) {
      read.error.replace(read.error.find(path), path.size(), real);
    }
    if (!read.error.empty()) return read;
  }
  if (!state.exists || static_cast<uint64_t>(state.size) == expected) return read;
  // Damaged: the records' lengths, from a second playback, tell where.
  std::vector<uint64_t> sound;
  // Cutting the file name and its separator off path leaves the session folder. Play is called
  // rather than PlayLog, so that a private copy is not refreshed and the same bytes are played
  // again.
  Play(guid, type, year, path.substr(0, path.size() - std::strlen(LogFileName(type)) - 1),
       [&](Record&& r) { sound.push_back(SoundLength(type, r)); }, window);
  read.warnings = DamageOf(base, relative, real, type, sound);
  return read;
}

// Returns the whole records added since cursor->offset and moves the cursor past them. System logs
// are read whole each time, and the cursor is not used for them.
LogRead Logs::ReadNew(const std::string& guid, int type, LogCursor* cursor, int year) {
  if (type == LOG_SYSTEM) return ReadLog(guid, type, year);
  LogRead read;
  if (!UsePrivateCopy(&read.error)) return read;
  std::string relative = guid + kPathSeparator + LogFileName(type);
  std::string copy_folder = copy_root_ + kPathSeparator + kLogFolderName;
  std::string to = copy_folder + kPathSeparator + relative;
  MakeFolder(copy_folder + kPathSeparator + guid);
  platform::File file;
  if (!OpenInLogFolder(folder_, relative, &file)) {
    read.error = WhyUnreadable(folder_, relative);
    RemoveFileIfAny(to);
    return read;
  }
  // A log shorter than what was already read has been replaced or cut: reading starts over at byte
  // 0, and reset tells the caller. It is only set here, so clearing it is up to the caller.
  if (file.Length() < cursor->offset) {
    cursor->offset = 0;
    cursor->reset = true;
  }
  file.Close();
  const auto& format = records::FormatOf(static_cast<uint16_t>(type));
  const size_t reach = 2 * records::kMaxRecordSize;
  std::string tail;
  int64_t copied = 0;
  // The copy holds just the bytes from the offset on, so the library plays only new records. The
  // tail kept in memory lets the end of the last whole record be found without reading the copy
  // again.
  if (!CopyLogBytes(folder_, relative, cursor->offset, to, reach, &copied, &tail, &read.error)) {
    RemoveFileIfAny(to);
    return read;
  }
  // Where the whole records of the new bytes end: a record still being
  // written is left for the next look.
  int64_t whole = copied;
  if (format.kind == records::RecordKind::kPlainText) {
    platform::File copy;
    whole = 0;
    if (OpenInLogFolder(copy_folder, relative, &copy)) {
      unsigned char field[2];
      // Steps from length field to length field. With 12 bytes copied, a first field of 5 ends its
      // record at 7; a second field of 8 would end at 7 + 2 + 8 = 17, past the copy, so whole
      // stays 7.
      while (whole + 2 <= copied && copy.ReadAt(whole, field, 2) == 2) {
        int64_t next = whole + 2 + records::GetLittleEndian(field, 2);
        if (next > copied) break;
        whole = next;
      }
    }
  } else if (copied > 0) {
    int64_t end = records::WholeRecordsEnd(
        format, reinterpret_cast<const unsigned char*>(tail.data()), tail.size(),
        static_cast<uint64_t>(copied));
    // A negative result gives no usable end, and the copy is then played at its full length.
    if (end >= 0) whole = end;
  }
  std::error_code cut;
  // Cuts off the unfinished record, so that it is neither played nor reported as damage. With the
  // error code argument, a failure does not throw.
  if (whole < copied) std::filesystem::resize_file(to, static_cast<uintmax_t>(whole), cut);
  std::vector<Record>& records = read.records;
  // PlayLog would refresh the copy with the whole log and play the old records again, so Play is
  // called directly.
  Play(guid, type, year, copy_folder + kPathSeparator + guid,
       [&records](Record&& r) { records.push_back(std::move(r)); });
  read.warnings = DamageOf(copy_folder, relative, folder_ + kPathSeparator + relative, type,
                           SoundLengths(type, records));
  // Moves on by the whole records only: from offset 100, with 12 bytes copied and 7 whole, the
  // next look starts at 107, where the unfinished record begins.
  cursor->offset += whole;
  return read;
}

// For callers that need the records alone: the error and warnings of ReadLog are dropped.
std::vector<Record> Logs::Records(const std::string& guid, int type, int year) {
  return ReadLog(guid, type, year).records;
}

void Logs::VisitRecords(const std::string& guid, int type,
                        const std::function<void(Record&&)>& visit, int year) {
  // These are filled by PlayLog and then dropped; StreamLog is the variant that reports errors and
  // damage.
  std::string path, real, error;
  PlayLog(guid, type, year, visit, &path, &real, &error);
}

void Logs::Write(int type, void* record) {
  // Only a result of 1 counts as written. record must point to the structure that belongs to type,
  // as the void pointer leaves nothing to check it by.
  if (dlVQLogWrite(type, record) != 1) {
    throw Failure(kExitError, std::string("the library failed to write a ") + LogName(type) +
                                    " record in " + folder_);
  }
}

int32_t Logs::Clear(int32_t days) { return dlVQLogClear(days); }

}  // namespace vqlog::cli
