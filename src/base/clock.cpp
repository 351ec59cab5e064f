/*
 * Forwards each time query to the platform layer, caching nothing.
 */
#include "base/clock.h"

#include "platform/platform.h"

namespace vqlog {

int64_t CurrentTime64() { return platform::CalendarNow(); }

}  // namespace vqlog
