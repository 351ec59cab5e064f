// The shared object's entry point: sets the default log folder beside the
// library's own file, and nothing else.
#include "frame/log_folder.h"
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
  vqlog::SetDefaultLogFolder(vqlog::platform::LibraryFolder());
}

}  // namespace
