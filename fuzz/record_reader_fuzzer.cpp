// The bytes of one record-log file, played back into a window. Built once
// per log type: FUZZ_LOG_TYPE is LOG_CONSULT .. LOG_DEBUG.
#include <cstddef>
#include <cstdint>

#include "records/record_format.h"
#include "stage.h"
#include "vqlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vqlog::fuzz::Stage;
  Stage& stage = Stage::Get();
  const auto& format = vqlog::records::FormatOf(FUZZ_LOG_TYPE);
  Stage::Put(stage.InSession(format.file_name), data, size);
  int32_t result = dlVQLogRead(FUZZ_LOG_TYPE, vqlog::fuzz::kSession, stage.window());
  int32_t delivered = stage.TakeCount();
  // The window stays alive: the result counts what arrived, -1 for nothing.
  if (result != (delivered > 0 ? delivered : -1)) vqlog::fuzz::Broken("the result miscounts");
  // Every record takes at least its length field.
  if (static_cast<size_t>(delivered) * format.length_width > size) {
    vqlog::fuzz::Broken("more records than the file can hold");
  }
  return 0;
}
