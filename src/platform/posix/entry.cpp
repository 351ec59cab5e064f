// The shared object's entry point: tells the library's own folder while the
// loader knows it, and nothing else. The log folder takes its default from it.
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { vqlog::platform::LibraryFolder(); }

}  // namespace
