/* A host built against the installed package: it records a session through
 * the library, plays the index back into a window of its own, and on Windows
 * reads the DLL's version resource. Its root is the current folder. */
#include <stdio.h>
#include <string.h>

#include "vqlog.h"

static int failures = 0;

/* A failed condition is printed and counted but does not stop the run, so code after a CHECK must
   cope with the failure itself. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

static const char kGuid[] = "{PACKAGE-HOST}";
static int found = 0;

/* The high word of wparam carries the log type, and lparam is read as a SessionRecord only once
   that type is LOG_INDEX. Sessions with another guid are passed over, since the current folder's
   index may hold more than this run's. */
static void Receive(uintptr_t wparam, intptr_t lparam) {
  const SessionRecord* record = (const SessionRecord*)lparam;
  if ((wparam >> 16) == LOG_INDEX && strcmp(record->guid, kGuid) == 0) ++found;
}

#ifdef _WIN32
static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_LOG_RECORD) return DefWindowProcA(window, message, wparam, lparam);
  Receive(wparam, lparam);
  return 0;
}

static VQLOG_WINDOW MakeWindow(void) {
  WNDCLASSA window_class = {0};
  window_class.lpfnWndProc = Proc;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "PackageHost";
  RegisterClassA(&window_class);
  /* A message-only window: it is never shown, and it still gets messages sent to it. */
  return CreateWindowExA(0, "PackageHost", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                         window_class.hInstance, NULL);
}

/* The DLL's version resource names the package's version. */
static void CheckVersionResource(void) {
  char path[MAX_PATH];
  DWORD handle = 0, size;
  static char data[8192];
  VS_FIXEDFILEINFO* fixed = NULL;
  char* text = NULL;
  UINT length = 0;
  char version[64];
  CHECK(GetModuleFileNameA(GetModuleHandleA("DEVezIva.dll"), path, MAX_PATH) > 0);
  size = GetFileVersionInfoSizeA(path, &handle);
  CHECK(size > 0 && size <= sizeof data);
  /* The CHECK above does not return, so this test keeps an oversized resource from overrunning
     data. A bad size is counted twice, which is harmless because main only asks whether failures
     is zero. */
  if (size == 0 || size > sizeof data || !GetFileVersionInfoA(path, 0, size, data)) {
    ++failures;
    return;
  }
  CHECK(VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed != NULL);
  if (fixed != NULL) {
    /* Each 32-bit field packs two parts: 1.2.3 is stored as MS 0x00010002 and LS 0x0003 in its
       high word. The fourth part, LS's low word, is not compared. */
    snprintf(version, sizeof version, "%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
             (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS));
    CHECK(strcmp(version, EXPECTED_VERSION) == 0);
    CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS);
  }
  CHECK(
      VerQueryValueA(data, "\\StringFileInfo\\040904B0\\ProductVersion", (void**)&text, &length) &&
      strcmp(text, EXPECTED_VERSION) == 0);
  /* The length includes the terminating null, so an empty description gives 1 and fails. */
  CHECK(
      VerQueryValueA(data, "\\StringFileInfo\\040904B0\\FileDescription", (void**)&text, &length) &&
      length > 1);
}
#else
static intptr_t Proc(VQLOG_WINDOW window, unsigned int message, uintptr_t wparam, intptr_t lparam,
                     void* context) {
  (void)window;
  (void)context;
  if (message == WM_LOG_RECORD) Receive(wparam, lparam);
  return 0;
}

static VQLOG_WINDOW MakeWindow(void) { return dlVQLogCreateWindow(Proc, NULL); }

static void CheckVersionResource(void) {}
#endif

int main(void) {
  SessionRecord start = {0};
  LogEntry line = {kGuid, "hello from the package host", 0, 0};
  VQLOG_WINDOW window;

  /* Set before the first write, so that the log folder is made under the current folder. */
  dlVQLogInitData(".");
  start.guid = kGuid;
  start.ownerId = "package";
  CHECK(dlVQLogWrite(LOG_INDEX, &start) == 1);
  /* The start time went in as zero; the write fills it in the caller's own record. */
  CHECK(start.startTime != 0);
  CHECK(dlVQLogWrite(LOG_MESSAGE, &line) == 1);
  window = MakeWindow();
  CHECK(window != NULL);
  CHECK(dlVQLogRead(LOG_INDEX, NULL, window) >= 1);
  /* No message loop runs here, so the records must have reached Receive before dlVQLogRead
     returned. The read may deliver several sessions, but exactly one may carry this guid. */
  CHECK(found == 1);
  CheckVersionResource();

  printf("package_host: %d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
