// The bytes of a session index, played back into a window: every session,
// then those of the first one's day.
#include <cstddef>
#include <cstdint>

#include "stage.h"
#include "vqlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vqlog::fuzz::Broken;
  using vqlog::fuzz::Stage;
  Stage& stage = Stage::Get();
  Stage::Put(stage.InLogFolder("VQIndex.db"), data, size);

  int32_t all = dlVQLogRead(LOG_INDEX, nullptr, stage.window());
  int64_t first_start = stage.first_start();
  int32_t delivered = stage.TakeCount();
  if (all != (delivered > 0 ? delivered : -1)) Broken("the result miscounts");
  if (delivered == 0) return 0;

  // The day filter takes a 32-bit time; the first session is on its own day
  // whenever that time stands for the same instant.
  auto day = static_cast<int32_t>(first_start);
  int32_t filtered = dlVQLogRead(LOG_INDEX, &day, stage.window());
  int32_t of_day = stage.TakeCount();
  if (filtered != (of_day > 0 ? of_day : -1)) Broken("the filtered result miscounts");
  if (of_day > delivered) Broken("the filter lets more through than there are");
  if (day == first_start && of_day == 0) Broken("the filter loses the first session's day");
  return 0;
}
