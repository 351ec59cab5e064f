// vqlog as each platform's users type it and read it: text in any script in
// arguments, roots and the environment (on Windows through CreateProcessW),
// errors of the command line in vqlog's own words, the exit codes, and the
// line ends that text output gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "temp_folder.h"
#include "vqlog.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A constant rather than a macro lets the tests use plain conditions, so the branches for both
// platforms are compiled on each.
constexpr bool kWindows = true;
constexpr char kSep = '\\';
#else
constexpr bool kWindows = false;
constexpr char kSep = '/';
#endif

std::string Program() {
  std::string program = VQLOG_PROGRAM;
  if (kWindows) std::replace(program.begin(), program.end(), '/', '\\');
  return program;
}

// Runs the program under test with VQLOG_ROOT taken out of its environment, so a value set on the
// developer's machine cannot change a result. Both parameters are copies and can be altered
// freely.
RunResult Vqlog(std::vector<std::string> args, EnvChanges env = {}) {
  args.insert(args.begin(), Program());
  env.emplace_back("VQLOG_ROOT", std::nullopt);
  // Through reverse iterators this moves the entry just added from the end to the front: {A, B,
  // ROOT} becomes {ROOT, A, B}. Changes listed later then override it.
  std::rotate(env.rbegin(), env.rbegin() + 1, env.rend());  // a test's own VQLOG_ROOT wins
  return Run(args, "", env);
}

// u8string gives UTF-8 on every platform, whereas string() would convert to the ANSI code page on
// Windows and lose other scripts.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The counterpart of Utf8: a path built from a plain std::string would be read in the ANSI code
// page on Windows, so the bytes are marked as UTF-8 first.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

constexpr char kGuid[] = "{5EC0A7E2-1111-4222-8333-944455556666}";
// A Latin, a Cyrillic and a CJK text; the owner with an accent.
constexpr char kGerman[] = "Übernehmen Sie bitte die Steuerung";
constexpr char kRussian[] = "Ольга: перезагрузите принтер";
constexpr char kJapanese[] = "日本語のファイル名.txt を送りました";
constexpr char kOwner[] = "müller";

// The log folder is built once for the suite, and the tests share it through root_. They only read
// from it; a test that wrote there would change what the later ones find.
class PlatformTest : public ::testing::Test {
 protected:
  // A root written through the library in a plain folder, then renamed to a
  // name in three scripts, as a user's folder may be.
  static void SetUpTestSuite() {
    base_ = new cli::TempFolder;
    std::string plain = *base_ / "plain";
    fs::create_directories(plain);
    dlVQLogInitData(plain.c_str());
    // Fields not set below stay zero, finished among them, so the session counts as not ended.
    SessionRecord start = {};
    start.guid = kGuid;
    start.ownerId = kOwner;
    start.agentPc = "KASSE-07";
    start.agentIp = "10.1.2.3";
    start.agentOs = "Windows 11 Pro";
    start.remoteMode = "control";
    start.remoteType = "attended";
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
    for (const char* text : {kGerman, kRussian, kJapanese}) {
      LogEntry entry = {kGuid, text, 0, 0};
      ASSERT_EQ(dlVQLogWrite(LOG_MESSAGE, &entry), 1);
    }
    dlVQLogInitData(base_->path().c_str());  // lets go of the folder
    root_ = new std::string(Utf8(PathOf(base_->path()) / PathOf("Логи 日本 Müller")));
    // Windows does not rename a folder while files in it are open, so the library has to be
    // pointed elsewhere first. The records are written under the plain name, which leaves the name
    // in three scripts to vqlog alone.
    fs::rename(plain, PathOf(*root_));
  }
  static void TearDownTestSuite() {
    delete root_;
    delete base_;
  }

  static cli::TempFolder* base_;
  static std::string* root_;
};

cli::TempFolder* PlatformTest::base_ = nullptr;
std::string* PlatformTest::root_ = nullptr;

// The search goes on one byte after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(PlatformTest, TextInAnyScriptArrivesWholeInArgumentsRootsAndTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of standard output, once
  };
  // Each text must be found through its own script, and the owner filter must match "Müller" to
  // the stored "müller". The Greek word is in no record, which gives exit code 1: nothing found,
  // as opposed to 2 for an error.
  const std::string& root = *root_;
  const Case cases[] = {
      {{"--root", root, "search", "Übernehmen"}, 0, kGerman},
      {{"--root", root, "search", "Ольга"}, 0, kRussian},
      {{"--root", root, "search", "ファイル名"}, 0, kJapanese},
      {{"--root", root, "search", "Ωμέγα"}, 1, ""},
      {{"--root", root, "sessions", "--owner", "Müller"}, 0, kGuid},
      {{"--root", root, "show", kGuid, "--log", "chat"}, 0, kRussian},
  };
  for (const Case& c : cases) {
    // A fixed output encoding makes the bytes comparable whatever the locale or console code page
    // of the machine.
    std::vector<std::string> args = {"--encoding", "utf-8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The label takes the command and the argument after it, so every case needs at least four
    // arguments.
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    RunResult result = Vqlog(args);
    EXPECT_EQ(result.code, c.code) << result.err;
    if (!c.out.empty()) {
      EXPECT_EQ(Count(result.out, c.out), 1u) << result.out;
    }
  }
  // The root comes from the environment alone here. It takes effect because Vqlog puts its own
  // removal of the variable before the changes passed in.
  RunResult listed = Vqlog({"--encoding", "utf-8", "sessions"}, {{"VQLOG_ROOT", root}});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find(kGuid), std::string::npos);

  // A folder that is not there is named whole in the error.
  std::string missing = root + kSep + "Нет такой";
  RunResult wrong = Vqlog({"--root", missing, "sessions"});
  EXPECT_EQ(wrong.code, 2);
  // The comparison covers the whole of standard error, so a name with replaced characters or a
  // second line would fail it.
  EXPECT_EQ(wrong.err, "vqlog: no such folder: " + missing + "\n");
}

// A report kept in a folder named in any script, run again over the same
// logs, reads none of them: its pages' stamps are taken by their real names.
TEST(PlatformReportTest, AReportInAFolderOfAnyScriptIsNotReadAgain) {
  cli::TempFolder base;
  std::string plain = base / "plain";
  fs::create_directories(plain);
  dlVQLogInitData(plain.c_str());
  SessionRecord session = {};
  session.guid = kGuid;
  session.ownerId = kOwner;
  session.agentPc = "KASSE-07";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &session), 1);
  LogEntry entry = {kGuid, kRussian, 0, 0};
  ASSERT_EQ(dlVQLogWrite(LOG_MESSAGE, &entry), 1);
  // The same session is written to the index again, now as finished. A running one is read on
  // every run, since its state moves with the clock, and the second run below could then never
  // report 0.
  session.finished = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &session), 1);
  dlVQLogInitData(base.path().c_str());  // lets go of the folder
  std::string root = Utf8(PathOf(base.path()) / PathOf("Логи"));
  fs::rename(plain, PathOf(root));
  std::string site = Utf8(PathOf(base.path()) / PathOf("Отчёт 日本"));
  // Past the two seconds in which a file's stamp proves nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The same command runs twice. The first run has to read the one session; its expected text
  // starts at the comma, leaving the number of files open. The second must find nothing to read or
  // write.
  for (const char* read : {", 1 session's logs read)", "(0 files changed, 0 sessions' logs read)"}) {
    SCOPED_TRACE(read);
    RunResult result = Vqlog({"--encoding", "utf-8", "--root", root, "report", "--out", site});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find(read), std::string::npos) << result.err;
  }
}

TEST_F(PlatformTest, TheCommandLinesErrorsAreSaidInVqlogsOwnWords) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the line after "vqlog: "
  };
  const Case cases[] = {
      {{"sesions"}, "unknown command: sesions"},
      {{}, "no command given: name one of sessions, show, export, search, report, clear, demo, "
           "ship, verify, completion"},
      {{"sessions", "--frobnicate"}, "unknown option --frobnicate for sessions"},
      {{"sessions", "stray"}, "unexpected argument stray for sessions"},
      {{"--root"}, "--root needs a value (DIR)"},
      {{"--root", "a", "--root", "b", "sessions"}, "--root given more than once for sessions"},
      {{"--color", "blue", "sessions"}, "--color: not a value it takes: \"blue\" (auto|always|never)"},
      {{"show"}, "show needs GUID"},
  };
  // Mistakes in the command line are told before any folder is looked at: the roots "a" and "b"
  // need not exist for the repeated option to be the error. Each gives exit code 2, one line on
  // standard error and nothing on standard output.
  for (const Case& c : cases) {
    RunResult result = Vqlog(c.args);
    SCOPED_TRACE(c.err);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, "vqlog: " + c.err + " (see vqlog --help)\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(PlatformTest, TextHasThePlatformsLineEndsAndDataStaysUtf8WithLineFeeds) {
  RunResult text = Vqlog({"--encoding", "utf-8", "--root", *root_, "sessions"});
  ASSERT_EQ(text.code, 0) << text.err;
  size_t lines = Count(text.out, "\n");
  ASSERT_GE(lines, 2u);
  // On Windows every line feed must have its carriage return, so both counts agree; elsewhere
  // there may be none.
  EXPECT_EQ(Count(text.out, "\r\n"), kWindows ? lines : 0u) << text.out;
  EXPECT_NE(text.out.rfind("GUID", 0), std::string::npos);

  RunResult bom = Vqlog({"--encoding", "utf-8", "--root", *root_, "--bom", "show", kGuid});
  ASSERT_EQ(bom.code, 0) << bom.err;
  // rfind from position 0 can match only at the very start, so this tests a prefix without
  // searching the whole output. The count after it makes sure that the mark is not repeated
  // further on.
  EXPECT_EQ(bom.out.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(Count(bom.out, "\xEF\xBB\xBF"), 1u);

  for (std::vector<std::string> data : {std::vector<std::string>{"export"},
                                        std::vector<std::string>{"sessions", "--json"},
                                        std::vector<std::string>{"--bom", "export"}}) {
    // The global options go in front of the command. The last case passes --bom as well, and its
    // output must still have no mark: the option is for text, not for data.
    data.insert(data.begin(), {"--encoding", "utf-8", "--root", *root_});
    RunResult result = Vqlog(data);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\xEF\xBB\xBF"), std::string::npos);
    // Without this, empty output would pass the two checks above. The accented owner also shows
    // that the data is UTF-8.
    EXPECT_NE(result.out.find(kOwner), std::string::npos) << result.out;
  }
}

TEST_F(PlatformTest, WindowsTakesSlashQuestionMarkCommandsInAnyCaseAndItsOwnNames) {
  RunResult help = Vqlog({kWindows ? "/?" : "--help"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_NE(help.out.find(kWindows ? "%VQLOG_ROOT%" : "$VQLOG_ROOT"), std::string::npos);
  EXPECT_NE(help.out.find(kWindows ? "else the ANSI code page" : "else UTF-8"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 found"), std::string::npos) << help.out;

  // Commands match in any case on Windows only; elsewhere SESSIONS is an unknown command and gives
  // 2.
  RunResult upper = Vqlog({"--root", *root_, "SESSIONS"});
  EXPECT_EQ(upper.code, kWindows ? 0 : 2) << upper.err;

  // Names that both iconv and Windows know.
  for (const char* name : {"koi8-r", "ibm850", "cp1251", "iso-8859-2"}) {
    RunResult result = Vqlog({"--encoding", name, "--root", *root_, "sessions"});
    EXPECT_EQ(result.code, 0) << name << ": " << result.err;
  }

  if (kWindows) {
    // --root "C:\Logs\" sessions: the backslash kept the quote, and the
    // command joined the folder.
    RunResult quoted = Vqlog({"--root", *root_ + "\" sessions"});
    EXPECT_EQ(quoted.code, 2);
    EXPECT_NE(quoted.err.find("a backslash before a closing quote keeps the quote"),
              std::string::npos)
        << quoted.err;
  }
}

#ifdef _WIN32
TEST(WindowsProgramTest, VqlogExeCarriesItsVersionResource) {
  std::string program = Program();
  // Widening byte by byte is right for ASCII only, so this counts on a build path without other
  // characters.
  std::wstring path(program.begin(), program.end());
  DWORD handle = 0;
  // The first call gives only the size of the version block, and 0 means that there is none, so
  // the test stops before allocating for it.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // On success, fixed points into data rather than to a copy, so data must live and stay unchanged
  // until the last use of fixed.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each 32-bit half packs two numbers, the higher one first. Major and minor come from the MS
  // half and the third number from the top of the LS half; the fourth is left out of the
  // comparison.
  std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, DEVEZIVA_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}
#endif

}  // namespace
}  // namespace vqlog::test
