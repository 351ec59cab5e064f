// Write, then read: whatever bytes the texts hold, every record a writer
// stored reads back as written, with the library's stamp and the caller's
// code, in order; records that writers killed part way (the first bytes of a
// record, left at the end) are never delivered and never hide one after them.
//
// The input is a log type byte, then operations: an operation byte (odd: a
// writer killed part way, even: a whole write), a code byte, a length byte
// and that many text bytes (a zero byte stands for a blank: texts end at
// their zero).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/record_format.h"
#include "stage.h"
#include "vqlog.h"

namespace {

using vqlog::fuzz::Broken;
using vqlog::fuzz::Stage;

std::vector<std::string>* g_texts = nullptr;
std::vector<int32_t>* g_codes = nullptr;

intptr_t Keep(VQLOG_WINDOW, unsigned int message, uintptr_t, intptr_t lparam, void*) {
  if (message != WM_LOG_RECORD) Broken("a message that is no record");
  const auto& entry = *reinterpret_cast<const LogEntry*>(lparam);
  g_texts->emplace_back(entry.text);
  g_codes->push_back(entry.value);
  return 0;
}

// What a writer killed part way leaves: it cut the torn tail before it as
// every writer does, then stored only the first bytes of its record.
void Torn(const vqlog::records::LogFormat& format, const std::string& path,
          const std::string& record, size_t cut) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string bytes;
  if (file != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
  }
  int64_t end = vqlog::records::WholeRecordsEnd(
      format, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bytes.size());
  if (end >= 0) bytes.resize(static_cast<size_t>(end));
  bytes += record.substr(0, cut);
  Stage::Put(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stage& stage = Stage::Get();
  if (size < 1) return 0;
  static const uint16_t kTypes[] = {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};
  uint16_t type = kTypes[data[0] % 4];
  const auto& format = vqlog::records::FormatOf(type);
  std::string path = stage.InSession(format.file_name);
  Stage::Put(path, nullptr, 0);
  std::vector<std::string> written;
  std::vector<int32_t> codes;
  size_t at = 1;
  while (at + 3 <= size) {
    bool killed = data[at] % 2 == 1;
    int32_t code = data[at + 1] * 257;
    size_t length = std::min<size_t>(data[at + 2], size - at - 3);
    std::string text(reinterpret_cast<const char*>(data + at + 3), length);
    for (char& c : text) {
      if (c == '\0') c = ' ';
    }
    at += 3 + length;
    if (killed) {
      std::tm local = {};
      local.tm_mday = 1;
      std::string record = format.code_width != 0
                               ? vqlog::records::EncodeStampedTextWithCode(local, text, 7)
                               : vqlog::records::EncodeStampedText(local, text);
      Torn(format, path, record, 1 + code % (record.size() - 1));
      continue;
    }
    LogEntry entry = {vqlog::fuzz::kSession, text.c_str(), code, 0};
    if (dlVQLogWrite(type, &entry) != 1) Broken("a write failed");
    written.push_back(text);
    codes.push_back(format.code_width != 0 ? code : 0);
  }
  std::vector<std::string> texts;
  std::vector<int32_t> values;
  g_texts = &texts;
  g_codes = &values;
  static VQLOG_WINDOW window = dlVQLogCreateWindow(Keep, nullptr);
  int32_t result = dlVQLogRead(type, vqlog::fuzz::kSession, window);
  if (result != (written.empty() ? -1 : static_cast<int32_t>(written.size())) ||
      texts.size() != written.size()) {
    Broken("a written record is missing, or one more was delivered");
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (texts[i].size() < vqlog::records::kStampLength ||
        texts[i].substr(vqlog::records::kStampLength) != written[i] || values[i] != codes[i]) {
      Broken("a record reads back otherwise than written");
    }
  }
  return 0;
}
