// Writes the seed corpora of the fuzz targets: record logs and indexes as the
// library itself writes them, one folder per target beneath the folder given.
//   make_seeds <folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "vqlog.h"

namespace fs = std::filesystem;

namespace {

fs::path g_log_folder, g_seeds;
int g_index_seeds = 0;

void Quiet(const char*, void*) {}

void Check(int32_t result, const char* what) {
  if (result != 1) {
    std::fprintf(stderr, "make_seeds: %s failed\n", what);
    std::exit(1);
  }
}

void Session(const char* guid, int32_t finished, int32_t step_trace, const char* owner) {
  SessionRecord r = {};
  r.guid = guid;
  r.ownerId = owner;
  r.agentPc = "PC-7";
  r.agentIp = "10.0.0.7";
  r.agentOs = "Windows 10";
  r.remoteMode = "control";
  r.remoteType = "support";
  r.finished = finished;
  r.stepTrace = step_trace;
  Check(dlVQLogWrite(LOG_INDEX, &r), "a session record");
}

void Entry(int32_t type, const char* guid, const std::string& text, int32_t value = 0) {
  LogEntry e = {guid, text.data(), type == LOG_SYSTEM ? static_cast<int32_t>(text.size()) : value,
                0};
  Check(dlVQLogWrite(type, &e), "a log entry");
}

void Copy(const fs::path& from, const char* target, const std::string& name) {
  fs::create_directories(g_seeds / target);
  fs::copy_file(from, g_seeds / target / name, fs::copy_options::overwrite_existing);
}

// The index as it stands now, for the index reader and the profile engine.
void TakeIndex() {
  std::string name = "index-" + std::to_string(++g_index_seeds) + ".db";
  Copy(g_log_folder / "VQIndex.db", "index_reader_fuzzer", name);
  Copy(g_log_folder / "VQIndex.db", "profile_fuzzer", name);
}

// Every record log of the session.
void TakeLogs(const char* guid) {
  const struct {
    const char* file;
    const char* target;
  } logs[] = {
      {"VQConsult.log", "record_consult_fuzzer"}, {"VQSystem.log", "record_system_fuzzer"},
      {"VQMessage.log", "record_message_fuzzer"}, {"VQTrans.log", "record_trans_fuzzer"},
      {"VQHistory.log", "record_history_fuzzer"}, {"VQDbg.log", "record_debug_fuzzer"},
  };
  for (const auto& log : logs) {
    fs::path file = g_log_folder / guid / log.file;
    if (fs::exists(file)) Copy(file, log.target, std::string(guid) + ".log");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  g_seeds = argv[1];
  std::string pattern = (fs::temp_directory_path() / "vqlog-seeds-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  dlVQLogSetDebugSink(Quiet, nullptr);
  dlVQLogInitData(pattern.c_str());
  g_log_folder = fs::path(pattern) / "VQLog";

  // Write-then-read inputs: a log type, then operations (kind, code,
  // length, text), a forged record among them.
  {
    fs::create_directories(g_seeds / "record_roundtrip_fuzzer");
    std::string forged = std::string("\x01\x00\x05hello\x01\x07\x03tor\x00\x02\x1e") +
                         "lead \x15\x01[01/01/20 00:00:00] x";
    for (char type = 0; type < 4; ++type) {
      std::string input = std::string(1, type) + forged;
      std::FILE* file = std::fopen(
          (g_seeds / "record_roundtrip_fuzzer" / ("ops-" + std::to_string(type))).c_str(), "wb");
      if (file == nullptr) return 1;
      std::fwrite(input.data(), 1, input.size(), file);
      std::fclose(file);
    }
  }

  // One record of each kind.
  Session("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 0, 1, "alice");
  TakeIndex();
  const char* one = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  Entry(LOG_CONSULT, one, "Hello");
  Entry(LOG_SYSTEM, one, std::string("ab\0cd", 5));
  Entry(LOG_MESSAGE, one, "Hi");
  Entry(LOG_TRANS, one, "file.txt", 0xFFFF);
  Entry(LOG_HISTORY, one, "connected");
  Entry(LOG_DEBUG, one, "trace", 42);
  TakeLogs(one);
  Session(one, 1, 1, "alice");
  TakeIndex();

  // Several records, empty and longer texts.
  Session("many", 0, 0, "");
  for (const std::string& text : {std::string(), std::string("one"), std::string(300, 'x')}) {
    Entry(LOG_CONSULT, "many", text);
    Entry(LOG_MESSAGE, "many", text);
    Entry(LOG_TRANS, "many", text, 7);
    Entry(LOG_HISTORY, "many", text);
    Entry(LOG_DEBUG, "many", text, 0);
  }
  Entry(LOG_SYSTEM, "many", std::string());
  TakeLogs("many");
  TakeIndex();

  // A traced session entered by its first debug line, and a restart.
  Entry(LOG_DEBUG, "traced", "first line", 1);
  TakeIndex();
  Session("many", 0, 1, "bob");
  Session("many", 1, 0, nullptr);
  TakeIndex();

  std::error_code error;
  fs::remove_all(pattern, error);
  return 0;
}
