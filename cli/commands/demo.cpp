// vqlog demo: records a support session through the library, as a host
// writes it, and shows it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "commands/command.h"
#include "commands/show.h"
#include "host/host.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

// A GUID in registry form, new for every demo.
std::string NewGuid() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), static_cast<unsigned>(Now())};
  std::mt19937_64 random(seed);
  uint64_t high = random(), low = random();
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>(high >> 16 & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

void WriteEntry(Logs& logs, int type, const std::string& guid, const char* text,
                int32_t value = 0) {
  LogEntry entry = {guid.c_str(), text, value, 0};
  logs.Write(type, &entry);
}

// The agent's system data as the host collects it: a small binary header
// (tag, version, field count) followed by the fields as text.
std::string SystemBlock() {
  std::string block("VQSI\x01\x00\x05\x00", 8);
  block +=
      "OS=Windows 10 Pro 22H2 (build 19045.3930)\r\n"
      "CPU=Intel(R) Core(TM) i5-8365U @ 1.60GHz, 4 cores\r\n"
      "RAM=16384 MB, 9120 MB free\r\n"
      "DISK=C: 237 GB, 41 GB free\r\n"
      "SCREEN=1920x1080, 2 monitors\r\n";
  return block;
}

// Waits until the clock reaches the next second: records written after it
// carry a later time stamp than those before, so that show's timeline, which
// orders records of the same second by their log, tells the story in order.
void NextSecond() {
  int64_t now = Now();
  while (Now() == now) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Records a whole support session with a new GUID through the library, in the
// order a session happens: the start with its six texts, the consultation,
// the system block and "remote control started"; the chat and the crash
// dump received; the update sent and installed; the last word and "remote
// control ended"; the finish. Debug lines where the host would write them.
// Returns the GUID.
std::string RecordDemoSession(Logs& logs) {
  std::string guid = NewGuid();

  SessionRecord start = {};
  start.guid = guid.c_str();
  start.ownerId = "support.alice";
  start.agentPc = "ACCT-PC-0142";
  start.agentIp = "10.20.30.142";
  start.agentOs = "Windows 10 Pro 22H2";
  start.remoteMode = "control";
  start.remoteType = "attended";
  start.stepTrace = 1;
  logs.Write(LOG_INDEX, &start);

  WriteEntry(logs, LOG_CONSULT, guid,
             "Bob (accounting) reports that Outlook closes as soon as he opens a PDF "
             "attachment. Started after Friday's update.");

  std::string block = SystemBlock();
  LogEntry system = {guid.c_str(), block.data(), static_cast<int32_t>(block.size()), 0};
  logs.Write(LOG_SYSTEM, &system);
  WriteEntry(logs, LOG_HISTORY, guid, "remote control started");
  WriteEntry(logs, LOG_DEBUG, guid, "network: direct connection timed out, switched to relay", 17);

  NextSecond();
  for (const char* line : {
           "alice: Hello Bob, this is Alice from IT support. I can see your screen now.",
           "bob: Hi! Outlook crashes when I open the invoice PDF from this morning.",
           "alice: Could you open it once more while I watch?",
           "bob: Sure, here it goes... and it's gone again.",
       }) {
    WriteEntry(logs, LOG_MESSAGE, guid, line);
  }
  // Transfer codes: 1 sent to the agent, 2 received from it.
  WriteEntry(logs, LOG_TRANS, guid,
             "received C:\\Users\\bob\\AppData\\Local\\CrashDumps\\OUTLOOK.EXE.6120.dmp "
             "(54112256 bytes)",
             2);
  WriteEntry(logs, LOG_DEBUG, guid, "capture: mirror driver not available, using GDI", 3);

  NextSecond();
  WriteEntry(logs, LOG_MESSAGE, guid,
             "alice: Thanks. The PDF preview add-in is failing; I'll update it now.");
  WriteEntry(logs, LOG_TRANS, guid,
             "sent C:\\Support\\pdf-preview-update-2.4.1.msi (2418688 bytes)", 1);
  WriteEntry(logs, LOG_HISTORY, guid, "add-in PdfPreview 2.3.0 disabled");
  WriteEntry(logs, LOG_HISTORY, guid, "installer pdf-preview-update-2.4.1.msi ran, exit code 0");

  NextSecond();
  WriteEntry(logs, LOG_MESSAGE, guid, "bob: It works! Thank you so much.");
  WriteEntry(logs, LOG_HISTORY, guid, "remote control ended");

  SessionRecord finish = {};
  finish.guid = guid.c_str();
  finish.finished = 1;
  finish.stepTrace = 1;  // a finish record sets the flag anew
  logs.Write(LOG_INDEX, &finish);
  return guid;
}

class Demo : public CommandRun {
 public:
  int Run(const Context& context) override {
    Logs& logs = *context.logs;
    std::FILE* out = context.out;
    std::string guid = RecordDemoSession(logs);
    std::string root = logs.root();
    if (root.find(' ') != std::string::npos) root = "\"" + root + "\"";
    std::fprintf(out, "Recorded the support session %s in %s.\n\n", guid.c_str(),
                 logs.folder().c_str());

    std::fprintf(out, "$ vqlog --root %s sessions\n", root.c_str());
    WriteText(out, SessionTable(ViewsOf(logs.Sessions(nullptr), Now()), 0));

    std::fprintf(out, "\n$ vqlog --root %s show %s\n", root.c_str(), guid.substr(1, 8).c_str());
    ShowOptions options;
    options.guid = guid;
    return ShowSession(logs, options, out, stderr);
  }
};

}  // namespace

std::unique_ptr<CommandRun> AddDemo(CLI::App*) { return std::make_unique<Demo>(); }

}  // namespace vqlog::cli
