// vqlog report as its users see it: the site it writes for a known log
// folder, opened in a real headless chromium on Linux (figures, rows, bars,
// the fragment's filter and search, a session's timeline, hostile texts that
// stay text, no console error, screenshots), and the same site byte for byte
// from every platform's vqlog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "browser.h"
#include "support/child_process.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Program() {
  std::string program = VQLOG_PROGRAM;
#ifdef _WIN32
  std::replace(program.begin(), program.end(), '/', '\\');
#endif
  return program;
}

using cli::ReadFile;
using cli::TempFolder;

void WriteFile(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

std::string U16(size_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF)};
}

std::string U32(size_t n) { return U16(n & 0xFFFF) + U16(n >> 16); }

// The bytes of the record logs, as the library writes them, with the time
// stamp given: "05/01/24 09:01:00".
std::string Consult(const std::string& text) { return U16(text.size()) + text; }
std::string Stamped(const std::string& stamp, const std::string& text) {
  std::string body = "[" + stamp + "] " + text + std::string(1, '\0');
  return U16(body.size()) + body;
}
std::string Coded(const std::string& stamp, const std::string& text, uint16_t code) {
  return Stamped(stamp, text) + U16(code);
}
std::string System(const std::string& block) { return U32(block.size()) + block; }

// 2024-05-01 00:00:00 UTC; the report runs with TZ=UTC.
constexpr int64_t kMay1 = 1714521600;

constexpr char kPlainGuid[] = "{A1B2C3D4-0000-4000-8000-000000000001}";
// Quotes and markup in a GUID: its folder cannot exist on Windows, so the
// session has an index section only, on either platform.
constexpr char kQuotedGuid[] = "\"><img src=x onerror=\"document.title='pwned'\">";
constexpr char kHostileGuid[] = "{O'Brien&Co;1}";
constexpr char kRunningGuid[] = "{A1B2C3D4-0000-4000-8000-000000000004}";

constexpr char kPwned[] = "document.title='pwned'";

struct IndexEntry {
  std::string guid, owner, pc, ip, os, mode, type;
  int64_t start = 0, finish = 0;  // finish 0: running
};

void AddSection(const std::string& root, const IndexEntry& e) {
  std::string text = "[" + e.guid + "]\r\nREMOTE_STIME=" + std::to_string(e.start) +
                     "\r\nOWNER_ID=" + e.owner + "\r\nAGENT_PC=" + e.pc + "\r\nAGENT_IP=" + e.ip +
                     "\r\nAGENT_OS=" + e.os + "\r\nREMOTE_MODE=" + e.mode +
                     "\r\nREMOTE_TYPE=" + e.type + "\r\nSTEP_TRACE=0\r\n";
  if (e.finish != 0) text += "REMOTE_FTIME=" + std::to_string(e.finish) + "\r\n";
  WriteFile(root + kSep + "VQLog" + kSep + "VQIndex.db", text, true);
}

// Writes one record log of a session.
void AddLog(const std::string& root, const std::string& guid, const char* file,
            const std::string& bytes) {
  std::string folder = root + kSep + "VQLog" + kSep + guid;
  fs::create_directories(folder);
  WriteFile(folder + kSep + file, bytes);
}

// The known log folder: four sessions on 2024-05-01 and 2024-05-03, by two
// operators on three machines, one running, with hostile texts in a GUID, in
// index texts and in chat lines; every text ASCII or Latin-1, so that it
// reads the same on Windows (code page 1252) and Linux.
void MakeFixture(const std::string& root) {
  fs::create_directories(root + kSep + "VQLog");
  AddSection(root, {kPlainGuid, "support.alice", "ACCT-PC-0142", "10.20.30.142", "Windows 10 Pro",
                    "control", "attended", kMay1 + 9 * 3600, kMay1 + 9 * 3600 + 600});
  AddSection(root, {kQuotedGuid, std::string("<script>") + kPwned + "</script>", "KASSE-03",
                    "192.168.1.23", "\"><img src=x onerror=\"" + std::string(kPwned) + "\">",
                    "view", "unattended", kMay1 + 11 * 3600, kMay1 + 11 * 3600 + 1200});
  AddSection(root, {kHostileGuid, "support.alice", "LAB-7", "10.0.0.7", "Windows 11", "control",
                    "attended", kMay1 + 2 * 86400 + 8 * 3600, kMay1 + 2 * 86400 + 8 * 3600 + 1800});
  AddSection(root, {kRunningGuid, "bob", "ACCT-PC-0142", "10.20.30.142", "Windows 10 Pro",
                    "control", "unattended", kMay1 + 2 * 86400 + 10 * 3600, 0});

  // Log order differs from time order: the timeline merges them by time.
  AddLog(root, kPlainGuid, "VQConsult.log", Consult("printer jam on floor 2"));
  AddLog(root, kPlainGuid, "VQSystem.log", System(std::string("VQSI\x01\x00\x05\x00OS=10", 13)));
  AddLog(root, kPlainGuid, "VQMessage.log",
         Stamped("05/01/24 09:01:00", "alice: Hello, I can see your screen.") +
             Stamped("05/01/24 09:04:00", "bob: The caf\xE9 printer works again!"));
  AddLog(root, kPlainGuid, "VQTrans.log",
         Coded("05/01/24 09:02:00", "sent C:\\Support\\driver-5.1.msi (2418688 bytes)", 1));
  AddLog(root, kPlainGuid, "VQHistory.log",
         Stamped("05/01/24 09:00:30", "remote control started") +
             Stamped("05/01/24 09:09:00", "remote control ended"));
  AddLog(root, kPlainGuid, "VQDbg.log",
         Coded("05/01/24 09:03:00", "network: switched to relay", 17));

  AddLog(root, kHostileGuid, "VQConsult.log", Consult("<b>bold</b> & <!-- comment"));
  AddLog(root, kHostileGuid, "VQSystem.log", System("OS=Windows 11\r\nRAM=8 GB\r\n"));
  AddLog(root, kHostileGuid, "VQMessage.log",
         Stamped("05/03/24 08:01:00", "alice: <script>alert(1)</script>") +
             Stamped("05/03/24 08:02:00",
                     "mallory: \"><img src=x onerror=\"" + std::string(kPwned) + "\">") +
             Stamped("05/03/24 08:03:00",
                     "mallory: </script><script>" + std::string(kPwned) + "</script><!--"));
  AddLog(root, kHostileGuid, "VQTrans.log",
         Coded("05/03/24 08:05:00", "received report.pdf", 2) +
             Coded("05/03/24 08:06:00", "sent <img src=x onerror=alert(2)>.txt", 1));
}

// vqlog report of root into out, in UTC.
RunResult Report(const std::string& root, const std::string& out) {
  return Run({Program(), "--root", root, "report", "--out", out}, "",
             {{"VQLOG_ROOT", std::nullopt}, {"TZ", "UTC"}});
}

// The file name of a session's page, as the report names it.
const char* kPlainPage = "sessions/{A1B2C3D4-0000-4000-8000-000000000001}.html";
const char* kHostilePage = "sessions/{O~27Brien~26Co~3B1}.html";
const char* kQuotedPage =
    "sessions/~22~3E~3Cimg~20src~3Dx~20onerror~3D~22document~2Etitle~3D~27pwned~27~22~3E.html";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every file of a report, by its path below the report folder ('/').
std::vector<std::pair<std::string, std::string>> SiteFiles(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), folder).generic_string();
    files.emplace_back(name, ReadFile(entry.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ReportTest, WritesTheIndexAndOnePagePerSessionWithSafeNames) {
  TempFolder root, out;
  MakeFixture(root.path());
  RunResult result = Report(root.path(), out / "site");
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.err.find("vqlog: wrote the report of 4 sessions to "), std::string::npos)
      << result.err;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : SiteFiles(out / "site")) names.push_back(name);
  std::vector<std::string> expected = {".vqlog-report",
                                       ".vqlog-report-state",
                                       "index.html",
                                       kHostilePage,
                                       kPlainPage,
                                       "sessions/{A1B2C3D4-0000-4000-8000-000000000004}.html",
                                       kQuotedPage};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // Nothing fetched: no URL of any scheme but the pages' own relative links.
  for (const auto& [name, bytes] : SiteFiles(out / "site")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes.find("http:"), std::string::npos);
    EXPECT_EQ(bytes.find("https:"), std::string::npos);
    EXPECT_EQ(bytes.find("src=\""), std::string::npos);  // no external script or image
    EXPECT_EQ(bytes.find("<link"), std::string::npos);
    EXPECT_EQ(bytes.find("@import"), std::string::npos);
    EXPECT_EQ(bytes.find("url("), std::string::npos);
  }
}

TEST(ReportTest, HostileTextsAreEscapedForEachContext) {
  TempFolder root, out;
  MakeFixture(root.path());
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  std::string index = ReadFile(out / "site" + kSep + "index.html");
  std::string hostile = ReadFile(out / "site" + kSep + kHostilePage);
  // Five scripts of our own in the index (its rows, transfers, errors and
  // record texts, and the script), none in a short session's page.
  EXPECT_EQ(Count(index, "<script"), 5u);
  EXPECT_EQ(Count(index, "</script"), 5u);
  EXPECT_EQ(Count(index, "<!--"), 0u);
  EXPECT_EQ(Count(hostile, "<script"), 0u);
  EXPECT_EQ(Count(hostile, "<img"), 0u);
  EXPECT_EQ(Count(hostile, "<!--"), 0u);
  EXPECT_NE(hostile.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(hostile.find("&quot;&gt;&lt;img src=x onerror=&quot;document.title=&#39;pwned&#39;"),
            std::string::npos);
  EXPECT_NE(hostile.find("O&#39;Brien&amp;Co;1"), std::string::npos);
  // In the embedded data, < and > are escaped, so the search index cannot
  // end its script element.
  EXPECT_NE(index.find("\\u003cscript\\u003edocument.title='pwned'\\u003c/script\\u003e"),
            std::string::npos);
  // In an attribute: the link to the quoted GUID's page keeps to its name.
  EXPECT_NE(index.find(std::string("href=\"") + kQuotedPage + "\""), std::string::npos);
}

TEST(ReportTest, ThePagesReadWithoutScripts) {
  // Headless chromium dumps nothing with scripts off, so this reads the
  // files: the figures, charts and session pages are plain markup, and the
  // index holds the whole table for readers without scripts.
  TempFolder root, out;
  MakeFixture(root.path());
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  std::string index = ReadFile(out / "site" + kSep + "index.html");
  EXPECT_NE(index.find("<dd id=\"sum-sessions\">4</dd>"), std::string::npos);
  EXPECT_EQ(Count(index, "<rect class=\"bar\""), 6u);
  size_t table = index.find("<noscript>");
  ASSERT_NE(table, std::string::npos);
  std::string rows = index.substr(table, index.find("</noscript>") - table);
  EXPECT_EQ(Count(rows, "<tr"), 5u);  // the head and four sessions
  EXPECT_NE(rows.find(std::string("href=\"") + kQuotedPage + "\""), std::string::npos);
  EXPECT_NE(rows.find("<span class=\"badge unfinished\">unfinished</span>"), std::string::npos);
  std::string page = ReadFile(out / "site" + kSep + kPlainPage);
  EXPECT_EQ(Count(page, "<script"), 0u);
  EXPECT_EQ(Count(page, "<li class=\"event"), 6u);
}

TEST(ReportTest, IsTheSameSiteOnEveryPlatform) {
  // The site of the known folder is kept in tests/data/report; every
  // platform's vqlog must write exactly it. Only the end line on standard
  // error names a path. VQLOG_UPDATE_REPORT=1 writes it anew (from Linux).
  TempFolder root, out;
  MakeFixture(root.path());
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  std::string golden = std::string(DEVEZIVA_TEST_DATA) + "/report";
  auto files = SiteFiles(out / "site");
  // What the report keeps for its next run names the logs' times: not part
  // of the site.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const auto& f) { return f.first == ".vqlog-report-state"; }),
              files.end());
  const char* update = std::getenv("VQLOG_UPDATE_REPORT");
  if (update != nullptr && std::string(update) == "1") {
    fs::remove_all(golden);
    for (const auto& [name, bytes] : files) {
      fs::create_directories(fs::path(golden + "/" + name).parent_path());
      WriteFile(golden + "/" + name, bytes);
    }
  }
  auto expected = SiteFiles(golden);
  ASSERT_EQ(files.size(), expected.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].first, expected[i].first);
    EXPECT_TRUE(files[i].second == expected[i].second) << files[i].first << " differs";
  }
}

TEST(ReportTest, RefusesAnEmptySelectionAndAFolderItCannotWrite) {
  TempFolder root, out;
  MakeFixture(root.path());
  RunResult none = vqlog::test::Run(
      {Program(), "--root", root.path(), "report", "--day", "2001-01-01", "--out", out / "site"},
      "", {{"TZ", "UTC"}});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("no sessions of 2001-01-01"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(out / "site"));
  // A missing parent is made; one that is a file cannot be.
  RunResult nested = Report(root.path(), out / "new" + kSep + "parent" + kSep + "site");
  EXPECT_EQ(nested.code, 0) << nested.err;
  EXPECT_TRUE(fs::exists(out / "new" + kSep + "parent" + kSep + "site" + kSep + "index.html"));
  std::ofstream(out / "file") << "not a folder";
  RunResult missing = Report(root.path(), out / "file" + kSep + "site");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("cannot create folder"), std::string::npos) << missing.err;
  RunResult day = vqlog::test::Run(
      {Program(), "--root", root.path(), "report", "--day", "2024-05-03", "--out", out / "day"}, "",
      {{"TZ", "UTC"}});
  EXPECT_EQ(day.code, 0) << day.err;
  EXPECT_NE(day.err.find("of 2 sessions"), std::string::npos) << day.err;
}

TEST(ReportTest, RemovesThePagesOfAnEarlierReportThatItsIndexNoLongerLinks) {
  TempFolder root, out;
  MakeFixture(root.path());
  std::string site = out / "site";
  ASSERT_EQ(Report(root.path(), site).code, 0);
  // Files of the user's own beside the pages stay, named like pages or not,
  // and a manifest edited to name something else removes nothing.
  std::string sessions = site + kSep + "sessions" + kSep;
  WriteFile(sessions + "notes.html", "mine");
  WriteFile(site + kSep + "keep.txt", "mine");
  WriteFile(site + kSep + ".vqlog-report",
            ReadFile(site + kSep + ".vqlog-report") + "..~2Fkeep.txt\n../keep.txt\nnotes.txt\n");
  RunResult day = vqlog::test::Run(
      {Program(), "--root", root.path(), "report", "--day", "2024-05-03", "--out", site}, "",
      {{"VQLOG_ROOT", std::nullopt}, {"TZ", "UTC"}});
  ASSERT_EQ(day.code, 0) << day.err;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : SiteFiles(site)) names.push_back(name);
  std::vector<std::string> expected = {".vqlog-report",
                                       ".vqlog-report-state",
                                       "index.html",
                                       "keep.txt",
                                       kHostilePage,
                                       "sessions/{A1B2C3D4-0000-4000-8000-000000000004}.html",
                                       "sessions/notes.html"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ReadFile(site + kSep + ".vqlog-report"),
            "vqlog report: pages in sessions/\n{A1B2C3D4-0000-4000-8000-000000000004}.html\n"
            "{O~27Brien~26Co~3B1}.html\n");
  // The whole report again: every page back, the index linking each.
  ASSERT_EQ(Report(root.path(), site).code, 0);
  EXPECT_EQ(SiteFiles(site).size(), expected.size() + 2);
}

#ifndef _WIN32
// A page name or the index planted in --out as a link to a file of someone
// else's: the report replaces the name and leaves the file as it was.
TEST(ReportTest, ReplacesLinksPlantedAsItsFilesAndNeverWritesThroughThem) {
  const struct {
    const char* name;
    bool hard;
  } cases[] = {
      {"index.html", false},    {"index.html", true},
      {kPlainPage, false},      {kPlainPage, true},
      {".vqlog-report", false}, {"sessions/.vqlog-0123456789abcdef.tmp", false},
  };
  TempFolder root, victims;
  MakeFixture(root.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hard ? " hard" : " symbolic"));
    TempFolder out;
    std::string site = out / "site";
    fs::create_directories(site + "/sessions");
    std::string victim = victims / "victim", planted = site + "/" + c.name;
    WriteFile(victim, "precious");
    ASSERT_EQ(
        c.hard ? link(victim.c_str(), planted.c_str()) : symlink(victim.c_str(), planted.c_str()),
        0);
    RunResult run = Report(root.path(), site);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    if (std::string(c.name).find(".tmp") == std::string::npos) {
      ASSERT_EQ(lstat(planted.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_NE(ReadFile(planted), "precious");
    }
  }
}

// A folder that another user can plant files in is refused; a new folder,
// one of the user's own, or one that the sticky bit guards is taken.
TEST(ReportTest, RefusesAFolderThatAnotherUserCouldPlantFilesIn) {
  TempFolder root, out;
  MakeFixture(root.path());
  std::string site = out / "site";
  const struct {
    const char* what;
    mode_t site_mode;  // of site, made before the run
    bool nobody;       // site belongs to user nobody (needs root)
    bool link;         // site is a link to a folder of the user's own
    const char* err;   // nullptr: written
  } cases[] = {
      {"own", 0755, false, false, nullptr},
      {"group-writable", 0775, false, false, "others may write in"},
      {"world-writable", 0777, false, false, "others may write in"},
      {"sticky", 01777, false, false, nullptr},
      {"another user's", 0755, true, false, "belongs to another user"},
      {"a link", 0755, false, true, "is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.nobody && geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(site);
    fs::remove_all(out / "real");
    std::string made = c.link ? out / "real" : site;
    ASSERT_EQ(mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(chmod(made.c_str(), c.site_mode), 0);
    if (c.nobody) {
      ASSERT_EQ(chown(made.c_str(), 65534, 65534), 0);
    }
    if (c.link) {
      ASSERT_EQ(symlink(made.c_str(), site.c_str()), 0);
    }
    RunResult run = Report(root.path(), site);
    if (c.err == nullptr) {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(fs::exists(site + "/index.html"));
    } else {
      EXPECT_EQ(run.code, 2);
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(fs::exists(made + "/index.html"));
      EXPECT_FALSE(fs::exists(made + "/sessions"));
    }
  }
  // The pages' folder is held to the same rules.
  fs::remove_all(site);
  ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((site + "/sessions").c_str(), 0777), 0);
  ASSERT_EQ(chmod((site + "/sessions").c_str(), 0777), 0);
  RunResult pages = Report(root.path(), site);
  EXPECT_EQ(pages.code, 2);
  EXPECT_NE(pages.err.find("others may write in " + site + "/sessions"), std::string::npos)
      << pages.err;
}
#endif


// A session without a finish is running for a day, then unfinished: the
// table, JSON Lines and the report say the same word.
TEST(ReportTest, ASessionWithoutAFinishHasOneStateInEveryOutput) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const struct {
    int64_t age;
    std::string state, other;
  } cases[] = {{600, "running", "unfinished"}, {3 * 86400, "unfinished", "running"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TempFolder root, out;
    fs::create_directories(root / "VQLog");
    AddSection(root.path(), {kRunningGuid, "bob", "PC-1", "10.0.0.1", "Windows 11", "control",
                             "attended", now - c.age, 0});
    RunResult json = vqlog::test::Run({Program(), "--root", root.path(), "sessions", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("\"state\":\"" + c.state + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"running\":true"), std::string::npos) << json.out;
    RunResult table = vqlog::test::Run({Program(), "--root", root.path(), "sessions"});
    EXPECT_NE(table.out.find(" " + c.state + " "), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find(c.other), std::string::npos) << table.out;

    ASSERT_EQ(Report(root.path(), out / "site").code, 0);
    std::string page = ReadFile(out / "site" + kSep + "sessions" + kSep + kRunningGuid + ".html");
    EXPECT_NE(page.find("<p class=\"badge " + c.state + "\">" + c.state + "</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<dd id=\"finish\">" + c.state + "</dd>"), std::string::npos);
    EXPECT_EQ(page.find(">" + c.other + "<"), std::string::npos);
    std::string index = ReadFile(out / "site" + kSep + "index.html");
    EXPECT_NE(index.find("<span class=\"badge " + c.state + "\">" + c.state + "</span>"),
              std::string::npos);
    EXPECT_EQ(index.find("<dd id=\"sum-running\">1</dd>") != std::string::npos,
              c.state == "running");
  }
}

// Waits until the logs just written are older than the two seconds within
// which a file's stamp is no proof that it did not change since.
void LetLogsSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

// Run again over the same logs, the report reads only the logs of the
// sessions that changed and rewrites only what changed: a session with a new
// record and the index that counts it, a page removed by hand. The running
// session is read every time: its state moves with the clock.
TEST(ReportTest, RunAgainItReadsAndRewritesOnlyWhatChanged) {
  TempFolder root, out;
  MakeFixture(root.path());
  LetLogsSettle();
  std::string site = out / "site";
  const struct {
    const char* change;
    std::string written;
  } runs[] = {{"", "(5 files changed, 4 sessions' logs read)"},
              {"", "(0 files changed, 1 session's logs read)"},
              {"chat", "(2 files changed, 2 sessions' logs read)"},
              {"", "(0 files changed, 1 session's logs read)"},
              {"page", "(1 file changed, 2 sessions' logs read)"},
              {"state", "(1 file changed, 4 sessions' logs read)"},
              {"", "(0 files changed, 1 session's logs read)"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.written);
    std::string change = run.change;
    if (change == "chat") {
      WriteFile(root / "VQLog" + kSep + kPlainGuid + kSep + "VQMessage.log",
                Stamped("05/01/24 09:05:00", "alice: one more line"), true);
      LetLogsSettle();
    } else if (change == "page") {
      fs::remove(site + kSep + kPlainPage);
    } else if (change == "state") {
      // A state cut short is no state: every session is read again, and the
      // index, the same, written anew.
      std::string state = ReadFile(site + kSep + ".vqlog-report-state");
      WriteFile(site + kSep + ".vqlog-report-state", state.substr(0, state.size() - 3));
    }
    RunResult result = Report(root.path(), site);
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find(run.written), std::string::npos) << result.err;
  }
  EXPECT_NE(ReadFile(site + kSep + kPlainPage).find("one more line"), std::string::npos);
}

#ifdef _WIN32
TEST(ReportBrowserTest, RunsOnLinuxOnly) { GTEST_SKIP() << "chromium runs on Linux"; }
#else

// The text of the element with id in a dumped DOM (its first text).
std::string ById(const std::string& dom, const std::string& id) {
  std::smatch m;
  std::regex re("id=\"" + id + "\"[^>]*>([^<]*)<");
  return std::regex_search(dom, m, re) ? m[1].str() : "(no #" + id + ")";
}

// An attribute's value as it was before the DOM was serialized.
std::string Unescaped(std::string text) {
  const std::pair<std::string, std::string> refs[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, c] : refs) {
    for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1)) {
      text.replace(at, ref.size(), c);
    }
  }
  return text;
}

// The GUIDs of the rows that the script drew, in order: the whole GUID is
// its link's tooltip.
std::vector<std::string> TableGuids(const std::string& dom) {
  std::vector<std::string> guids;
  size_t body = dom.find("<tbody id=\"rows\">");
  size_t end = dom.find("</tbody>", body);
  if (body == std::string::npos) return guids;
  std::string rows = dom.substr(body, end - body);
  std::regex re("<tr data-row=[^>]*>.*?\\.html\" title=\"([^\"]*)\">");
  for (std::sregex_iterator it(rows.begin(), rows.end(), re), stop; it != stop; ++it) {
    guids.push_back(Unescaped((*it)[1].str()));
  }
  return guids;
}

void ExpectQuietConsole(const RunResult& run) {
  for (size_t at = run.err.find(":CONSOLE"); at != std::string::npos;
       at = run.err.find(":CONSOLE", at + 1)) {
    ADD_FAILURE() << "console: " << run.err.substr(at, run.err.find('\n', at) - at);
  }
}

class ReportBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempFolder;
    out_ = new TempFolder;
    MakeFixture(root_->path());
    RunResult result = Report(root_->path(), site());
    ASSERT_EQ(result.code, 0) << result.err;
  }
  static void TearDownTestSuite() {
    delete root_;
    delete out_;
  }
  static std::string site() { return *out_ / "site"; }

  // The page's DOM after its scripts ran; the console must stay quiet and
  // the document's title must be the report's.
  std::string Dom(const std::string& page, const std::string& hash = "") {
    RunResult run = Browser().DumpDom(Url(site(), page, hash));
    EXPECT_EQ(run.code, 0) << run.err;
    ExpectQuietConsole(run);
    EXPECT_EQ(run.out.find("pwned</title>"), std::string::npos);
    EXPECT_NE(run.out.find("report</title>"), std::string::npos) << run.out.substr(0, 600);
    return run.out;
  }

  static TempFolder* root_;
  static TempFolder* out_;
};

TempFolder* ReportBrowserTest::root_ = nullptr;
TempFolder* ReportBrowserTest::out_ = nullptr;

TEST_F(ReportBrowserTest, TheIndexShowsTheSummaryTheChartsAndEveryRow) {
  std::string dom = Dom("index.html");
  EXPECT_NE(dom.find("data-ready=\"1\""), std::string::npos) << "the script did not finish";
  EXPECT_EQ(ById(dom, "sum-sessions"), "4");
  EXPECT_EQ(ById(dom, "sum-operators"), "3");
  EXPECT_EQ(ById(dom, "sum-machines"), "3");
  EXPECT_EQ(ById(dom, "sum-total"), "1:00:00");
  EXPECT_EQ(ById(dom, "sum-median"), "0:20:00");
  EXPECT_EQ(ById(dom, "sum-files"), "3");
  EXPECT_EQ(ById(dom, "sum-unfinished"), "1");
  // The newest first.
  EXPECT_EQ(TableGuids(dom),
            (std::vector<std::string>{kRunningGuid, kHostileGuid, kQuotedGuid, kPlainGuid}));
  // One bar a day from the first to the last, the empty day between.
  size_t days = dom.find("id=\"chart-days\""), operators = dom.find("id=\"chart-operators\"");
  ASSERT_NE(days, std::string::npos);
  ASSERT_NE(operators, std::string::npos);
  std::string day_chart = dom.substr(days, operators - days);
  EXPECT_EQ(Count(day_chart, "<rect class=\"bar\""), 3u);
  EXPECT_NE(day_chart.find("<title>2024-05-01: 2 sessions</title>"), std::string::npos);
  EXPECT_NE(day_chart.find("<title>2024-05-02: 0 sessions</title>"), std::string::npos);
  EXPECT_NE(day_chart.find("<title>2024-05-03: 2 sessions</title>"), std::string::npos);
  EXPECT_EQ(
      Count(dom.substr(operators, dom.find("id=\"dashboard\"") - operators), "<rect class=\"bar\""),
      3u);
  EXPECT_NE(dom.find("<title>support.alice: 2 sessions</title>"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"badge unfinished\">unfinished</span>"), std::string::npos);
  // The dashboard: 2024-05-01 was a Wednesday; the busiest PC first, with its
  // median duration and its unfinished session.
  EXPECT_NE(dom.find("<title>Wed 09:00: 1 session</title>"), std::string::npos);
  EXPECT_NE(dom.find("<title>Fri 10:00: 1 session</title>"), std::string::npos);
  EXPECT_NE(dom.find("<title>Mon 09:00: 0 sessions</title>"), std::string::npos);
  EXPECT_NE(dom.find("<title>5-15 min: 1 session</title>"), std::string::npos);
  EXPECT_NE(dom.find("<title>30-60 min: 1 session</title>"), std::string::npos);
  EXPECT_EQ(ById(dom, "recent-all"), "4 sessions");
  size_t pcs = dom.find("id=\"top-pcs\"");
  ASSERT_NE(pcs, std::string::npos);
  EXPECT_NE(dom.find("<td title=\"ACCT-PC-0142\">ACCT-PC-0142</td><td class=\"num\">2</td><td "
                     "class=\"num\">0:10:00</td><td class=\"num\">1</td>",
                     pcs),
            std::string::npos);
}

TEST_F(ReportBrowserTest, TheFragmentFiltersSearchesAndSorts) {
  struct Case {
    std::string hash;
    std::vector<std::string> guids;
  };
  const Case cases[] = {
      {"#q=bob", {kRunningGuid}},
      {"#q=alice", {kHostileGuid, kPlainGuid}},
      {"#q=kasse", {kQuotedGuid}},
      {"#q=unfinished", {kRunningGuid}},
      {"#s=printer", {kPlainGuid}},       // the consultation text
      {"#s=relay", {kPlainGuid}},         // a debug line
      {"#s=caf%C3%A9", {kPlainGuid}},     // a Latin-1 chat line, decoded
      {"#s=WNE", {kHostileGuid}},         // inside a word, in a hostile line
      {"#s=report.pdf", {kHostileGuid}},  // punctuation is text like any other
      {"#s=5.1.msi%20(2", {kPlainGuid}},
      {"#s=report%20received", {}},  // one record must hold it all
      {"#s=%5B05%2F01", {}},         // the stamp is no text
      {"#q=alice&s=relay", {kPlainGuid}},
      {"#s=nothing-like-it", {}},
      {"#day=2024-05-03", {kRunningGuid, kHostileGuid}},
      {"#sort=start&dir=asc&q=alice", {kPlainGuid, kHostileGuid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(TableGuids(Dom("index.html", c.hash)), c.guids);
  }
}

TEST_F(ReportBrowserTest, ASessionPageShowsItsRecordsInTimeOrder) {
  std::string dom = Dom(kPlainPage);
  EXPECT_NE(dom.find("printer jam on floor 2"), std::string::npos);
  EXPECT_EQ(ById(dom, "operator"), "support.alice");
  EXPECT_EQ(ById(dom, "start"), "2024-05-01 09:00:00");
  EXPECT_EQ(ById(dom, "finish"), "2024-05-01 09:10:00");
  EXPECT_EQ(ById(dom, "duration"), "0:10:00");
  std::vector<std::string> order;
  std::regex re("<li class=\"event ([a-z]+)[^\"]*\"><time datetime=\"[^\"]+\">([0-9:]+)</time>");
  for (std::sregex_iterator it(dom.begin(), dom.end(), re), stop; it != stop; ++it) {
    order.push_back((*it)[2].str() + " " + (*it)[1].str());
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"09:00:30 history", "09:01:00 chat", "09:02:00 transfer",
                                      "09:03:00 debug", "09:04:00 chat", "09:09:00 history"}));
  EXPECT_NE(dom.find("class=\"event chat from-operator\""), std::string::npos);
  EXPECT_NE(dom.find("class=\"event chat from-agent\""), std::string::npos);
  EXPECT_NE(dom.find("The caf\xC3\xA9 printer works again!"), std::string::npos);
  EXPECT_NE(dom.find("00000000  56 51 53 49 01 00 05 00"), std::string::npos);  // hex dump
  EXPECT_NE(dom.find("href=\"../index.html\""), std::string::npos);
  // The transfer's direction and size in words, the neighbours in time and
  // the same PC's and operator's sessions.
  EXPECT_NE(dom.find("<td>\u2191 sent</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td class=\"num\">2.4 MB</td>"), std::string::npos);
  EXPECT_EQ(dom.find("id=\"previous\""), std::string::npos);  // the first session
  EXPECT_NE(dom.find("id=\"next-session\" href=\"~22~3E~3Cimg"), std::string::npos);
  EXPECT_NE(dom.find("href=\"../index.html#pc=ACCT-PC-0142\""), std::string::npos);
  EXPECT_NE(dom.find("href=\"../index.html#op=support.alice\""), std::string::npos);
  EXPECT_EQ(TableGuids(Dom("index.html", "#pc=ACCT-PC-0142")),
            (std::vector<std::string>{kRunningGuid, kPlainGuid}));
}

TEST_F(ReportBrowserTest, HostileTextsShowAsTextAndRunNothing) {
  std::string dom = Dom(kHostilePage);
  EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(dom.find("\"&gt;&lt;img src=x onerror=\"document.title='pwned'\"&gt;"),
            std::string::npos);
  EXPECT_NE(dom.find("&lt;/script&gt;&lt;script&gt;document.title='pwned'&lt;/script&gt;&lt;!--"),
            std::string::npos);
  EXPECT_NE(dom.find("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;!-- comment"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<b>"), std::string::npos);
  EXPECT_NE(dom.find("<pre class=\"system text\">OS=Windows 11\nRAM=8 GB\n</pre>"),
            std::string::npos);
  std::string quoted = Dom(kQuotedPage);
  EXPECT_EQ(quoted.find("<img"), std::string::npos);
  EXPECT_NE(quoted.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos);
  // The index with a search that draws the hostile rows.
  std::string index = Dom("index.html", "#q=pwned");
  EXPECT_EQ(index.find("<img"), std::string::npos);
  EXPECT_EQ(TableGuids(index).size(), 1u);
}

TEST_F(ReportBrowserTest, ScreenshotsOfTheIndexAndASessionAreKept) {
  fs::create_directories(REPORT_ARTIFACTS);
  const std::tuple<std::string, std::string, std::string> shots[] = {
      {"index.html", "", "report-index.png"},
      {"index.html", "#q=alice", "report-index-tall.png"},
      {kPlainPage, "", "report-session.png"},
      {kHostilePage, "", "report-hostile-session.png"}};
  for (const auto& [page, hash, png] : shots) {
    std::string path = std::string(REPORT_ARTIFACTS) + "/" + png;
    fs::remove(path);
    // The tall one shows the table below the charts.
    RunResult run = Browser().Screenshot(Url(site(), page, hash), path,
                                         hash.empty() ? "1280,800" : "1280,1400");
    EXPECT_EQ(run.code, 0) << run.err;
    ExpectQuietConsole(run);
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG");
  }
}

// The figures and charts follow the filter, the search and the day picked.
TEST_F(ReportBrowserTest, TheFiguresAndChartsFollowTheRowsShown) {
  struct Case {
    std::string hash, sessions, operators, total, range;
    size_t day_bars;
  };
  const Case cases[] = {
      {"", "4", "3", "1:00:00", "4 sessions, 2024-05-01 to 2024-05-03", 3},
      {"#q=alice", "2", "1", "0:40:00", "2 sessions, 2024-05-01 to 2024-05-03", 3},
      {"#s=relay", "1", "1", "0:10:00", "1 session, 2024-05-01", 1},
      {"#day=2024-05-03", "2", "2", "0:30:00", "2 sessions, 2024-05-03", 1},
      {"#s=nothing-like-it", "0", "0", "0:00:00", "0 sessions", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    std::string dom = Dom("index.html", c.hash);
    EXPECT_EQ(ById(dom, "sum-sessions"), c.sessions);
    EXPECT_EQ(ById(dom, "sum-operators"), c.operators);
    EXPECT_EQ(ById(dom, "sum-total"), c.total);
    EXPECT_EQ(ById(dom, "range"), c.range);
    size_t days = dom.find("id=\"chart-days\""), operators = dom.find("id=\"chart-operators\"");
    ASSERT_NE(operators, std::string::npos);
    EXPECT_EQ(Count(dom.substr(days, operators - days), "<rect class=\"bar"), c.day_bars);
  }
}

// The rows of a list of the index (its tbody), as the script drew them.
std::vector<std::string> ListRows(const std::string& dom, const std::string& id) {
  std::vector<std::string> rows;
  size_t list = dom.find("id=\"" + id + "\"");
  size_t body = dom.find("<tbody>", list), end = dom.find("</tbody>", body);
  if (list == std::string::npos || body == std::string::npos) return rows;
  for (size_t at = dom.find("<tr>", body); at < end; at = dom.find("<tr>", at + 1)) {
    rows.push_back(dom.substr(at, dom.find("</tr>", at) - at));
  }
  return rows;
}

// The index lists every transfer and every debug error of the rows shown,
// the newest first, with its size in words, its session and who ran it.
TEST(ReportListsTest, TheIndexListsTheTransfersAndErrorsOfTheRowsShown) {
  TempFolder root, out;
  MakeFixture(root.path());
  AddLog(root.path(), kHostileGuid, "VQDbg.log",
         Coded("05/03/24 08:04:00", "SystemException: Fail to WriteLog.", 5) +
             Coded("05/03/24 08:04:30", "network: relay up", 17));
  std::string site = out / "site";
  ASSERT_EQ(Report(root.path(), site).code, 0);
  struct Case {
    std::string hash, transfers, errors;
    size_t transfer_rows, error_rows;
  };
  const Case cases[] = {
      {"", "3 files, 2.4 MB", "1 error", 3, 1},
      {"#q=bob", "0 files", "0 errors", 0, 0},
      {"#day=2024-05-01", "1 file, 2.4 MB", "0 errors", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    RunResult run = Browser().DumpDom(Url(site, "index.html", c.hash));
    ASSERT_EQ(run.code, 0) << run.err;
    ExpectQuietConsole(run);
    const std::string& dom = run.out;
    EXPECT_NE(dom.find("data-lists=\"1\""), std::string::npos) << "the lists were not drawn";
    EXPECT_EQ(ById(dom, "transfers-count"), c.transfers);
    EXPECT_EQ(ById(dom, "errors-count"), c.errors);
    std::vector<std::string> transfers = ListRows(dom, "transfer-list");
    std::vector<std::string> errors = ListRows(dom, "error-list");
    ASSERT_EQ(transfers.size(), c.transfer_rows);
    ASSERT_EQ(errors.size(), c.error_rows);
    if (c.hash.empty()) {
      // The newest first; a hostile name stays text.
      EXPECT_NE(transfers[0].find("<td>2024-05-03 08:06:00</td><td>\xE2\x86\x91 sent</td>"),
                std::string::npos)
          << transfers[0];
      EXPECT_NE(transfers[0].find("&lt;img src=x onerror=alert(2)&gt;.txt"), std::string::npos);
      EXPECT_NE(transfers[1].find("\xE2\x86\x93 received</td><td title=\"report.pdf\">report.pdf"),
                std::string::npos)
          << transfers[1];
      EXPECT_NE(transfers[2].find("<td title=\"C:\\Support\\driver-5.1.msi\">driver-5.1.msi</td>"
                                  "<td class=\"num\">2.4 MB</td>"
                                  "<td title=\"support.alice\">support.alice</td>"
                                  "<td title=\"ACCT-PC-0142\">ACCT-PC-0142</td>"),
                std::string::npos)
          << transfers[2];
      EXPECT_NE(transfers[2].find(std::string("title=\"") + kPlainGuid + "\">A1B2C3D4</a>"),
                std::string::npos);
      EXPECT_NE(errors[0].find("<td>2024-05-03 08:04:00</td><td title=\"SystemException: Fail to "
                               "WriteLog.\">SystemException: Fail to WriteLog.</td>"
                               "<td class=\"num\">5</td>"),
                std::string::npos)
          << errors[0];
    }
  }
}

// Sessions whose records are in many scripts, for the record search.
// The literals are UTF-8, as the source file.
constexpr const char* kMultilingual[] = {
    "Bitte auf „Übernehmen“ klicken",
    "ÜBERNEHMEN ging nicht",
    "übernehmen",
    "网络连接已断开",
    "Excel startet nicht",
    "sent C:\\Temp\\pdf-preview-update-2.4.1.msi (2418688 bytes)",
    "Привет, СЕТЬ",
    "сеть недоступна",
    "ΣΊΣΥΦΟΣ σίσ",
    "日本語のテキスト",
    "مرحبا بالعالم",
    "ok 🙂 danke",  // beyond the first plane
    "x",
};

void MakeMultilingual(const std::string& root) {
  fs::create_directories(root + kSep + "VQLog");
  constexpr size_t kLines = sizeof kMultilingual / sizeof kMultilingual[0];
  for (int k = 0; k < 40; ++k) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{MULTI-%04d}", k);
    AddSection(root, {guid, "support.alice", "PC-" + std::to_string(k % 5), "10.0.0.1",
                      "Windows 11", "control", "attended", kMay1 + k * 600, kMay1 + k * 600 + 300});
    // Each session gets a few of the lines, spread over its logs.
    std::string chat, trans, history, debug, consult;
    for (int m = 0; m <= k % 4; ++m) {
      std::string line = kMultilingual[(static_cast<size_t>(k) * 5 + m * 3) % kLines];
      switch ((k + m) % 5) {
        case 0:
          chat += Stamped("05/01/24 10:00:00", "alice: " + line);
          break;
        case 1:
          trans += Coded("05/01/24 10:00:01", line, 1);
          break;
        case 2:
          history += Stamped("05/01/24 10:00:02", line);
          break;
        case 3:
          debug += Coded("05/01/24 10:00:03", line, 5);
          break;
        default:
          consult += Consult(line);
          break;
      }
    }
    const std::pair<const char*, std::string*> logs[] = {{"VQMessage.log", &chat},
                                                         {"VQTrans.log", &trans},
                                                         {"VQHistory.log", &history},
                                                         {"VQDbg.log", &debug},
                                                         {"VQConsult.log", &consult}};
    for (const auto& [file, bytes] : logs) {
      if (!bytes->empty()) AddLog(root, guid, file, *bytes);
    }
  }
}

// text as a URL fragment's value: every byte but letters and digits encoded.
std::string Encoded(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

TEST(ReportSearchTest, FindsTheSessionsThatTheCommandLineFindsInAnyScript) {
  TempFolder root, out;
  MakeMultilingual(root.path());
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  const std::string queries[] = {
      "pdf-preview-update-2.4.1.msi", "2.4.1", "Übernehmen", "übernehmen", "ÜBERNEHMEN",
      "„Übernehmen“", "网络", "excel", "EXCEL", "СЕТЬ", "сеть", "ΣΊΣ", "🙂", "x", "e: b",
      "alice: ", "\\Temp\\", "テキ", "nicht!", "(2418688 bytes)"};
  size_t nonempty = 0;
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    RunResult cli = vqlog::test::Run(
        {Program(), "--root", root.path(), "search", "-i", "--json", query}, "", {{"TZ", "UTC"}});
    std::vector<std::string> expected;
    std::regex guid("\"guid\":\"([^\"]*)\"");
    for (std::sregex_iterator it(cli.out.begin(), cli.out.end(), guid), stop; it != stop; ++it) {
      if (expected.empty() || expected.back() != (*it)[1].str()) expected.push_back((*it)[1]);
    }
    RunResult run = Browser().DumpDom(Url(out / "site", "index.html", "#s=" + Encoded(query)));
    ExpectQuietConsole(run);
    std::vector<std::string> found = TableGuids(run.out);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << "vqlog search -i: " << expected.size() << " sessions";
    nonempty += expected.empty() ? 0 : 1;
  }
  EXPECT_GE(nonempty, 17u);  // the table holds cases that find something
}

// A session of 100,000 records from one evening into the next morning.
void MakeLongSession(const std::string& root, const std::string& guid) {
  fs::create_directories(root + kSep + "VQLog");
  int64_t start = kMay1 + 22 * 3600;
  AddSection(root, {guid, "support.alice", "PC-1", "10.0.0.1", "Windows 11", "control", "attended",
                    start, start + 30 * 3600});
  std::string chat, debug;
  for (int i = 0; i < 100000; ++i) {
    int64_t t = int64_t{i} * 30 * 3600 / 100000;  // seconds after 22:00 on May 1
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "05/%02d/24 %02d:%02d:%02d",
                  static_cast<int>(1 + (22 * 3600 + t) / 86400),
                  static_cast<int>((22 * 3600 + t) / 3600 % 24), static_cast<int>(t / 60 % 60),
                  static_cast<int>(t % 60));
    if (i % 10 == 9) {
      debug += Coded(stamp, "network: retry " + std::to_string(i), 17);
    } else {
      chat += Stamped(stamp, (i % 2 == 0 ? "alice: line " : "bob: line ") + std::to_string(i));
    }
  }
  AddLog(root, guid, "VQMessage.log", chat);
  AddLog(root, guid, "VQDbg.log", debug);
}

TEST(ReportLongSessionTest, PagesItsTimelineAndLinksTheWholeExport) {
  TempFolder root, out;
  const std::string guid = "{A1B2C3D4-0000-4000-8000-00000000000A}";
  MakeLongSession(root.path(), guid);
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  std::string page_name = "sessions/" + guid + ".html";
  std::string page = ReadFile(out / "site" + kSep + "sessions" + kSep + guid + ".html");
  // Without scripts: the first thousand records, dated, and the export.
  EXPECT_EQ(Count(page, "<li class=\"event"), 1000u);
  EXPECT_NE(page.find(">2024-05-01 22:00:00</time>"), std::string::npos);
  EXPECT_NE(page.find("href=\"%7BA1B2C3D4-0000-4000-8000-00000000000A%7D.jsonl\""),
            std::string::npos);
  EXPECT_NE(page.find("<dd id=\"duration\">1 d 6 h</dd>"), std::string::npos);
  std::string exported = ReadFile(out / "site" + kSep + "sessions" + kSep + guid + ".jsonl");
  EXPECT_EQ(Count(exported, "\n"), 100001u);  // the session's line and every record
  EXPECT_EQ(exported.rfind("{\"log\":\"session\"", 0), 0u);

  struct Case {
    std::string hash, first, label;
    size_t items;
  };
  const Case cases[] = {
      {"", "2024-05-01 22:00:00", "Records 1-1,000 of 100,000, page 1 of 100", 1000},
      {"#page=100", "2024-05-03 03:42:00", "Records 99,001-100,000 of 100,000, page 100 of 100",
       1000},
      {"#page=2&logs=debug", "2024-05-02 01:00:09", "Records 1,001-2,000 of 10,000, page 2 of 10",
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    RunResult run = Browser().DumpDom(Url(out / "site", page_name, c.hash));
    ExpectQuietConsole(run);
    EXPECT_NE(run.out.find("data-ready=\"1\""), std::string::npos);
    EXPECT_EQ(ById(run.out, "page"), c.label);
    size_t list = run.out.find("<ol class=\"timeline dated\" id=\"events\">");
    ASSERT_NE(list, std::string::npos);
    std::string items = run.out.substr(list, run.out.find("</ol>", list) - list);
    EXPECT_EQ(Count(items, "<li class=\"event"), c.items);
    EXPECT_NE(items.find("\">" + c.first), std::string::npos) << items.substr(0, 300);
    EXPECT_EQ(Count(items, "event chat") == 0, c.hash.find("logs=debug") != std::string::npos);
  }
  fs::create_directories(REPORT_ARTIFACTS);
  for (const char* width : {"1000", "1400"}) {
    std::string path = std::string(REPORT_ARTIFACTS) + "/report-long-session-" + width + ".png";
    fs::remove(path);
    RunResult run =
        Browser().Screenshot(Url(out / "site", page_name), path, std::string(width) + ",1200");
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(fs::exists(path)) << path;
  }
}

// An index of count sessions without records, a minute apart.
void MakeIndexOnly(const std::string& root, int count) {
  fs::create_directories(root + kSep + "VQLog");
  std::string index;
  for (int i = 0; i < count; ++i) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{PAGED-%04d}", i);
    index += std::string("[") + guid + "]\r\nREMOTE_STIME=" + std::to_string(kMay1 + i * 60) +
             "\r\nOWNER_ID=op" + std::to_string(i % 7) +
             "\r\nSTEP_TRACE=0\r\nREMOTE_FTIME=" + std::to_string(kMay1 + i * 60 + 30) + "\r\n";
  }
  WriteFile(root + kSep + "VQLog" + kSep + "VQIndex.db", index);
}

TEST(ReportProgressTest, ATerminalSeesAProgressLineAPipeOnlyTheEnd) {
  TempFolder root, out;
  MakeIndexOnly(root.path(), 150);
  // script(1) gives vqlog a terminal and copies what it shows to its output.
  std::string command;
  for (const std::string& part : {Program(), std::string("--root"), root.path(),
                                  std::string("report"), std::string("--out"), out / "tty"}) {
    command.append(command.empty() ? "'" : " '").append(part).append("'");
  }
  RunResult tty = vqlog::test::Run({"/usr/bin/script", "-qec", command, "/dev/null"});
  EXPECT_EQ(tty.code, 0) << tty.err;
  EXPECT_NE(tty.out.find("\rvqlog: report: 100 of 150 sessions"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("\rvqlog: report: 150 of 150 sessions"), std::string::npos) << tty.out;
  RunResult pipe = Report(root.path(), out / "pipe");
  EXPECT_EQ(pipe.code, 0);
  EXPECT_EQ(pipe.err.find("report: 100 of"), std::string::npos) << pipe.err;
  EXPECT_NE(pipe.err.find("wrote the report of 150 sessions"), std::string::npos) << pipe.err;
}

TEST(ReportPagingTest, ALargeTablePagesAHundredRowsAtATime) {
  TempFolder root, out;
  MakeIndexOnly(root.path(), 250);
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  struct Case {
    std::string hash;
    size_t rows;
    std::string first, page;
  };
  const Case cases[] = {
      {"", 100, "{PAGED-0249}", "Page 1 of 3"},
      {"#page=3", 50, "{PAGED-0049}", "Page 3 of 3"},
      {"#page=2&sort=start&dir=asc", 100, "{PAGED-0100}", "Page 2 of 3"},
      {"#q=op3", 36, "{PAGED-0248}", "Page 1 of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    RunResult run = Browser().DumpDom(Url(out / "site", "index.html", c.hash));
    ExpectQuietConsole(run);
    std::vector<std::string> guids = TableGuids(run.out);
    ASSERT_EQ(guids.size(), c.rows);
    EXPECT_EQ(guids[0], c.first);
    EXPECT_EQ(ById(run.out, "page"), c.page);
  }
}

// An index of count sessions without records, as a busy team's: long PC,
// operator and OS names, braced GUIDs, a hundred sessions a day.
void MakeBusyIndex(const std::string& root, int count) {
  fs::create_directories(root + kSep + "VQLog");
  std::string index;
  for (int i = 0; i < count; ++i) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{%08X-5E55-4000-8000-%012d}", 0x1000000 + i * 7919, i);
    int64_t start = kMay1 + (i / 100) * 86400 + 8 * 3600 + (i % 100) * 300;
    index += std::string("[") + guid + "]\r\nREMOTE_STIME=" + std::to_string(start) +
             "\r\nOWNER_ID=support.operator-" + std::to_string(i % 23) +
             "\r\nAGENT_PC=ACCT-WS-BERLIN-3F-" + std::to_string(i % 611) + "\r\nAGENT_IP=192.168." +
             std::to_string(i % 250) + "." + std::to_string(i % 199) +
             "\r\nAGENT_OS=Windows 10 Enterprise 22H2 (build 19045)\r\nREMOTE_MODE=control"
             "\r\nREMOTE_TYPE=unattended\r\nSTEP_TRACE=0\r\n";
    if (i % 50 != 7) index += "REMOTE_FTIME=" + std::to_string(start + 240 + i % 3000) + "\r\n";
    // Each with its folder, as a host leaves it (without, every read of a
    // session looks its folder up in the index).
    fs::create_directory(root + kSep + "VQLog" + kSep + guid);
  }
  WriteFile(root + kSep + "VQLog" + kSep + "VQIndex.db", index);
}

TEST(ReportScaleTest, ScreenshotsOfTheIndexOfTwentyThousandSessions) {
  TempFolder root, out;
  MakeBusyIndex(root.path(), 20000);
  ASSERT_EQ(Report(root.path(), out / "site").code, 0);
  fs::create_directories(REPORT_ARTIFACTS);
  for (const char* width : {"1000", "1400"}) {
    std::string path = std::string(REPORT_ARTIFACTS) + "/report-index-20000-" + width + ".png";
    fs::remove(path);
    RunResult run =
        Browser().Screenshot(Url(out / "site", "index.html"), path, std::string(width) + ",2400");
    EXPECT_EQ(run.code, 0) << run.err;
    ExpectQuietConsole(run);
    ASSERT_TRUE(fs::exists(path)) << path;
  }
  // The newest first, and a total that reads in days.
  RunResult run = Browser().DumpDom(Url(out / "site", "index.html"));
  std::vector<std::string> guids = TableGuids(run.out);
  ASSERT_EQ(guids.size(), 100u);
  EXPECT_EQ(guids[0], "{0A7090F1-5E55-4000-8000-000000019999}");
  EXPECT_NE(ById(run.out, "sum-total").find(" d "), std::string::npos);
}

#endif  // _WIN32

}  // namespace
}  // namespace vqlog::test
