// The DLL's entry point: on process attach, the default log folder beside the
// library's own file; nothing else, since it runs under the loader lock.
#include <windows.h>

#include "frame/log_folder.h"
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    vqlog::SetDefaultLogFolder(vqlog::platform::LibraryFolder());
  }
  return TRUE;
}
