// Test-only: the process's time zone set for a while.
#ifndef DEVEZIVA_TESTS_SUPPORT_TIME_ZONE_H_
#define DEVEZIVA_TESTS_SUPPORT_TIME_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <string>

namespace vqlog::test {

// Sets the C library's time zone (TZ, in its POSIX form) while it lives, and
// restores the one before. The Windows C runtime reads the POSIX form too, with
// the rules of the United States for daylight-saving time.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_zone_ = old != nullptr;
    if (had_zone_) old_zone_ = old;
    Set(zone);
  }
  ~ScopedTimeZone() { Set(had_zone_ ? old_zone_.c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv(("TZ=" + std::string(zone != nullptr ? zone : "")).c_str());  // "TZ=" unsets
    _tzset();
    // Wine's _tzset keeps the daylight-saving bias of the zone before, which
    // is 0 after a zone without daylight-saving time.
    if (zone != nullptr && _daylight != 0) _dstbias = -3600;
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  bool had_zone_ = false;
  std::string old_zone_;
};

}  // namespace vqlog::test

#endif  // DEVEZIVA_TESTS_SUPPORT_TIME_ZONE_H_
