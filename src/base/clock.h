// The calendar clock that the library stamps sessions and records with.
#ifndef DEVEZIVA_BASE_CLOCK_H_
#define DEVEZIVA_BASE_CLOCK_H_

#include <cstdint>

namespace vqlog {

// The current calendar time in seconds since 1970-01-01 00:00:00 UTC, whole.
int64_t CurrentTime64();

}  // namespace vqlog

#endif  // DEVEZIVA_BASE_CLOCK_H_
