// The library's own folder, text conversion and dynamic libraries over POSIX.
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace vqlog::platform {

const bool kNamesKeepLetterCase = true;
const bool kOpenFilesStayReplaceable = true;

namespace {

std::string FindLibraryFolder() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&FindLibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

}  // namespace

std::string LibraryFolder() {
  // Asked first while the library loads, and the same for the whole process.
  static const std::string* folder = new std::string(FindLibraryFolder());
  return *folder;
}

// The library's single-byte text on Linux is UTF-8. Bytes that are not valid
// UTF-8 become U+FFFD, as do lone surrogates on the way back.
std::u16string TextToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1Fu;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0Fu;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07u;
      len = 4;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool valid = i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string WideToText(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

int64_t CalendarNow() {
  static_assert(sizeof(std::time_t) == 8, "calendar time must not be cut to 32 bits");
  return static_cast<int64_t>(std::time(nullptr));
}

namespace {

// The last breakdown this thread asked for. localtime_r takes a lock and
// works the time zone rule out anew for every call; records stamped in the
// same second ask for the same breakdown. The C library sets the zone's
// names and offsets when it reads a rule (tzset, mktime, localtime), from TZ
// when that is set (setenv gives it a new text): a breakdown is reused only
// for the same second under the same ones and the same TZ text.
struct LocalTimeCache {
  bool valid = false;
  int64_t time = 0;
  long zone = 0;
  int daylight = 0;
  const char* names[2] = {nullptr, nullptr};
  const char* rule = nullptr;
  std::tm local = {};

  bool Matches(int64_t t) const {
    return valid && time == t && zone == ::timezone && daylight == ::daylight &&
           names[0] == ::tzname[0] && names[1] == ::tzname[1] && rule == std::getenv("TZ");
  }
};

thread_local LocalTimeCache t_local_time;

}  // namespace

bool LocalTimeOf(int64_t time, std::tm* local) {
  LocalTimeCache& cache = t_local_time;
  if (cache.Matches(time)) {
    *local = cache.local;
    return true;
  }
  std::time_t t = static_cast<std::time_t>(time);
  cache.valid = false;
  if (::localtime_r(&t, local) == nullptr) return false;
  // Read after the call, which reads the rule on its first use.
  cache.time = time;
  cache.zone = ::timezone;
  cache.daylight = ::daylight;
  cache.names[0] = ::tzname[0];
  cache.names[1] = ::tzname[1];
  cache.rule = std::getenv("TZ");
  cache.local = *local;
  cache.valid = true;
  return true;
}

bool TimeOfLocal(std::tm* local, int64_t* time) {
  // mktime answers -1 both for failure and for 1969-12-31 23:59:59 UTC; the
  // caller's fields tell the two apart after a successful normalisation.
  std::tm copy = *local;
  std::time_t t = std::mktime(&copy);
  if (t == static_cast<std::time_t>(-1)) {
    std::tm check;
    if (::localtime_r(&t, &check) == nullptr || check.tm_year != copy.tm_year ||
        check.tm_mon != copy.tm_mon || check.tm_mday != copy.tm_mday ||
        check.tm_hour != copy.tm_hour || check.tm_min != copy.tm_min ||
        check.tm_sec != copy.tm_sec) {
      return false;
    }
  }
  *local = copy;
  *time = static_cast<int64_t>(t);
  return true;
}

void* LoadDynamicLibrary(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* FindSymbol(void* library, const char* name) { return ::dlsym(library, name); }

void ReleaseDynamicLibrary(void* library) { ::dlclose(library); }

}  // namespace vqlog::platform
