/* The shipped library as a host sees it: the header compiles as C, the
 * exports link by their plain names, and a library that was never told a
 * root keeps its log folder beside its own file. */
#include <stdio.h>
#include <sys/stat.h>

#include "vqlog.h"

#ifdef _WIN32
#include <direct.h>
#define REMOVE_FOLDER _rmdir
#else
#include <unistd.h>
#define REMOVE_FOLDER rmdir
#endif

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  /* The library's own folder followed by VQLog: created by the first write. */
  const char* folder = DEVEZIVA_LIBRARY_FOLDER "/VQLog";
  struct stat st;
  REMOVE_FOLDER(folder);
  CHECK(stat(folder, &st) != 0);
  CHECK(dlVQLogWrite(7, NULL) == 1);
  CHECK(stat(folder, &st) == 0 && (st.st_mode & S_IFDIR) != 0);
  CHECK(REMOVE_FOLDER(folder) == 0);

  CHECK(dlVQLogRead(LOG_INDEX, NULL, NULL) == -1);
  SessionRecord record = {0};
  LogEntry entry = {0};
  CHECK(record.startTime == 0 && entry.value == 0);
  CHECK(WM_LOG_RECORD == 3024);
  dlVQLogInitData(NULL);

  printf("library_test: %d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
