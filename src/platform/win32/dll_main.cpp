// The DLL's entry point: on process attach it tells the library's own folder,
// and nothing else, since it runs under the loader lock. The log folder takes
// its default from it.
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) vqlog::platform::LibraryFolder();
  return TRUE;
}
