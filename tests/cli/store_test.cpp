// vqlog --store and vqlog verify against real ClickHouse servers that each
// test starts on free loopback ports, with their data in the test's own
// folder: the store's answers must be the folders' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "clickhouse_test_server.h"
#include "support/child_process.h"
#include "temp_folder.h"
#include "vqlog.h"

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using cli::ClickHouseQuery;
using cli::FreePort;
using cli::ReadFile;
using cli::WaitForClickHouse;

// Loads ClickHouse servers from log folders and checks that vqlog answers the same from either
// side. MakeFolder writes sessions through the library, Ship sends a folder to the store, and the
// tests run a command with --root and again with --store and compare the outputs after
// WithoutMachine. The library writes to the folder named in the last dlVQLogInitData call, so
// direct writes in a test go to the folder made last unless it is called again. Servers keeps the
// server processes and their data folders alive for as long as a test needs them.
class TempFolder : public cli::TempFolder {
 public:
  TempFolder() : cli::TempFolder(fs::path(STORE_TEST_FOLDER)) {}
};

// ClickHouse servers of the test's own, each in a folder of its own: one,
// or several as the shards of the cluster "fleet". A server is only taken
// once it answers from its own folder, so that no other test's server on a
// reused port is ever asked.
class Servers {
 public:
  // A port that was free when asked for can be taken before the server binds it, so the whole set
  // is started again on new ports, up to five times. Clearing the processes after a failed attempt
  // also leaves ok() false when the last one fails.
  explicit Servers(int count) {
    for (int attempt = 0; attempt < 5 && !Start(count); ++attempt) processes_.clear();
  }

  bool ok() const { return !processes_.empty(); }
  std::string url(int i = 0) const {
    return "http://127.0.0.1:" + std::to_string(http_ports_[i]) + "/default";
  }
  std::string Query(const std::string& sql, int i = 0) const {
    return ClickHouseQuery(http_ports_[i], sql);
  }

 private:
  // Returns false as soon as one server does not answer from its own folder; the caller then drops
  // the whole set, since the shards know each other by port.
  bool Start(int count) {
    http_ports_.clear();
    std::vector<int> tcp_ports;
    std::string shards;
    // All ports are chosen before any server starts, because each server is given the complete
    // list of shards, such as "9001,9002", on its command line.
    for (int i = 0; i < count; ++i) {
      http_ports_.push_back(FreePort());
      tcp_ports.push_back(FreePort());
      if (i > 0) shards += ',';
      shards += std::to_string(tcp_ports.back());
    }
    // The constructor has already cleared the processes of a failed attempt, so folders are not
    // removed while this object still holds the servers that use them.
    folders_.clear();
    for (int i = 0; i < count; ++i) {
      folders_.push_back(std::make_unique<TempFolder>());
      std::vector<std::string> command = {STORE_SERVER_SCRIPT, folders_.back()->path(),
                                          std::to_string(http_ports_[i]),
                                          std::to_string(tcp_ports[i])};
      // A single server gets no shard list, so the cluster "fleet" is set up only for tests that
      // ask for more than one.
      if (count > 1) command.insert(command.end(), {"--shards", shards});
      processes_.push_back(std::make_unique<ChildProcess>(command, "", EnvChanges{}));
    }
    // Waiting starts after the last server was launched, so they come up side by side and not one
    // after the other.
    for (int i = 0; i < count; ++i) {
      if (!WaitForClickHouse(http_ports_[i], folders_[i]->path())) return false;
    }
    return true;
  }

  std::vector<int> http_ports_;
  std::vector<std::unique_ptr<TempFolder>> folders_;
  // Members are destroyed in reverse order, so the processes go before the folders that hold their
  // data. Keep this declared after folders_.
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

// Settings from the developer's shell are kept out: no default root, no stored password, and no
// colour unless a test asks for it on the command line.
RunResult Vqlog(std::vector<std::string> args) {
  args.insert(args.begin(), VQLOG_PROGRAM);
  return Run(args, "",
             {{"VQLOG_ROOT", std::nullopt}, {"VQLOG_SHIP_PASSWORD", std::nullopt},
              {"NO_COLOR", "1"}});
}

void WriteEntry(int type, const std::string& guid, const std::string& text, int32_t value = 0) {
  // The entry only points into the two strings, which live until the call returns.
  LogEntry entry = {guid.c_str(), text.c_str(), value, 0};
  // A fatal failure in a helper leaves the helper, not the test that called it; the test goes on
  // and is still reported as failed.
  ASSERT_EQ(dlVQLogWrite(type, &entry), 1);
}

void StartSession(const std::string& guid, const std::string& owner, const std::string& pc) {
  SessionRecord start = {};
  start.guid = guid.c_str();
  start.ownerId = owner.c_str();
  start.agentPc = pc.c_str();
  start.agentIp = "10.0.0.7";
  start.agentOs = "Windows 11";
  start.remoteMode = "control";
  start.remoteType = "attended";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
}

// Only the GUID and the finished flag are set. The other fields stay zero, so the session is
// closed without repeating what StartSession wrote.
void FinishSession(const std::string& guid) {
  SessionRecord finish = {};
  finish.guid = guid.c_str();
  finish.finished = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
}

// n sessions in root, each with records in every log, texts that SQL and
// JSON must carry as they are; every third still running.
void MakeFolder(const std::string& root, const std::string& prefix, int n) {
  // From here on the library writes into this root, also for entries that a test adds after
  // MakeFolder has returned.
  dlVQLogInitData(root.c_str());
  for (int i = 0; i < n; ++i) {
    std::string guid = "{" + prefix + "-" + std::to_string(i) + "}";
    // The quote in the owner's name has to survive both the insert and the filter by --owner.
    // Owners repeat every three sessions and PCs every two, so filters match some sessions and not
    // others.
    StartSession(guid, "owner'" + std::to_string(i % 3), "PC-" + std::to_string(i % 2));
    // Sessions get 1, 2 or 3 records per log in turn: number 2 gets three and number 3 gets one
    // again. The verify test relies on these counts.
    for (int k = 0; k < 1 + i % 3; ++k) {
      std::string tag = prefix + std::to_string(i) + "." + std::to_string(k);
      // The text closes a string literal and a bracket and then adds a statement, so it would do
      // harm if it ever reached the SQL unescaped.
      WriteEntry(LOG_CONSULT, guid, "consult " + tag + " '); DROP TABLE vqlog_records; --");
      WriteEntry(LOG_MESSAGE, guid, "[01/02/24 03:04:05] alice: \"hi\" \\ \xC3\xA9 " + tag);
      WriteEntry(LOG_TRANS, guid, "report-" + tag + ".pdf (100 bytes)", 1 + k);
      // A tab and a line break inside one record must not split it in two on the way through the
      // store.
      WriteEntry(LOG_HISTORY, guid, "step\t" + tag + "\r\nnext");
      WriteEntry(LOG_DEBUG, guid, "debug " + tag, 17);
    }
    std::string block = "VQSI\x01" + std::string(1, '\0') + "OS=block " + prefix;
    // The block holds a zero byte, which would end it as a C string, so its size goes along in
    // value. For prefix A that is 5 + 1 + 9 + 1 = 16 bytes.
    WriteEntry(LOG_SYSTEM, guid, block, static_cast<int32_t>(block.size()));
    // Sessions 0, 3, 6 and so on are left running; --running and the follow test need them.
    if (i % 3 != 0) FinishSession(guid);
  }
}

// Each JSON line of text without its "machine".
std::string WithoutMachine(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // Parsing does not throw: a line that is no JSON comes back as discarded and is kept as it is,
    // so the function also serves plain text output.
    Json j = Json::parse(line, nullptr, false);
    // The machine is known to the store alone, so it goes before a comparison. The ordered JSON
    // type keeps the keys as printed, and a changed key order still shows as a difference.
    if (j.is_object()) j.erase("machine");
    out += (j.is_discarded() ? line : j.dump()) + "\n";
  }
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // Ships a folder and fails the test if vqlog does not exit with 0. The state file lies in the
  // folder itself, so a later call for the same folder continues from the earlier one, and two
  // folders never share a state.
  std::string Ship(const Servers& servers, const TempFolder& root, const std::string& machine,
                   const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--root",    root.path(), "ship",    "--to",
                                     servers.url(), "--machine", machine, "--state",
                                     root / "state.json"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult run = Vqlog(args);
    EXPECT_EQ(run.code, 0) << run.err;
    return run.err;
  }

  TempFolder a_, b_;
};

TEST_F(StoreTest, FleetReadsAnswerAsEachMachinesFolderDoes) {
  Servers servers(2);
  ASSERT_TRUE(servers.ok());
  // Fewer than ten each: sessions that start in the same second keep their
  // index order in a folder, their GUIDs' order in the store.
  MakeFolder(a_.path(), "A", 9);
  MakeFolder(b_.path(), "B", 7);
  // Each shard needs its own tables, so the schema is created once on every server before anything
  // is shipped.
  for (int shard = 0; shard < 2; ++shard) {
    ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--cluster", "fleet", "--to",
                     servers.url(shard)})
                  .code,
              0);
  }
  Ship(servers, a_, "pc-a", {"--cluster", "fleet"});
  Ship(servers, b_, "pc-b", {"--cluster", "fleet"});
  // Both shards hold some of the rows.
  for (int shard = 0; shard < 2; ++shard) {
    // The query answers with a number and a newline, hence the comparison with "0\n". Without rows
    // on both shards, the reads below would not prove that the fleet is read as a whole.
    EXPECT_NE(servers.Query("SELECT count() FROM vqlog_records", shard), "0\n");
  }

  const std::vector<std::string> store = {"--store", servers.url(), "--cluster", "fleet",
                                          "--machine", "pc-a"};
  const std::vector<std::vector<std::string>> cases = {
      {"sessions"},
      {"sessions", "--json"},
      {"sessions", "--json", "--owner", "owner'1", "-n", "2", "--reverse"},
      {"sessions", "--json", "--running"},
      {"sessions", "--json", "--since", "-1h", "--pc", "pc-1"},
      {"export"},
      {"export", "--log", "trans,debug", "--fields"},
      {"export", "--utc", "--log", "message,consult"},
      {"search", "'); DROP"},
      {"search", "--json", "-i", "ALICE", "--log", "message"},
      {"search", "--json", "--regex", "report-A[12]\\.[0-9]"},
      // ECMAScript, as over a folder: a look-ahead, an expression without a
      // text that every match holds, one that is none.
      {"search", "--regex", "report-A\\d(?!\\.0)"},
      {"search", "--json", "-i", "--regex", "^C.*[0-9] '\\)"},
      {"search", "--regex", "(["},
      {"search", "--color", "always", "-i", "ALICE: \"h"},
      {"search", "no such text anywhere"},
      {"show", "{a-4"},
      {"show", "{A-5}", "--log", "trans"},
      {"show", "{A-2}", "--utc", "-n", "4"},
      {"show", "A-1}", "--json", "-n", "3"},
      {"show", "{A-"},
      {"sessions", "--since", "yesterday at noon"},
  };
  // Each command runs once over the folder and once over the store. The list includes commands
  // that must fail, such as the broken expression "([" and the ambiguous "{A-", and these must
  // fail alike.
  for (const auto& args : cases) {
    std::string said;
    for (const std::string& arg : args) said += arg + " ";
    SCOPED_TRACE(said);
    std::vector<std::string> folder = {"--root", a_.path()};
    folder.insert(folder.end(), args.begin(), args.end());
    std::vector<std::string> stored = store;
    stored.insert(stored.end(), args.begin(), args.end());
    RunResult want = Vqlog(folder), got = Vqlog(stored);
    EXPECT_EQ(got.code, want.code) << got.err;
    EXPECT_EQ(WithoutMachine(got.out), WithoutMachine(want.out));
    // The wording on stderr may differ between a folder and a store; what must agree is whether
    // anything is said at all.
    EXPECT_EQ(got.err.empty(), want.err.empty()) << got.err << want.err;
  }

  // Both machines, by a glob in any case: a MACHINE column, every session.
  RunResult both = Vqlog({"--store", servers.url(), "--cluster", "fleet", "--machine", "PC-?",
                          "sessions"});
  ASSERT_EQ(both.code, 0) << both.err;
  // Searching backwards from position 0 can match only there, so this tests how the output begins.
  EXPECT_EQ(both.out.rfind("MACHINE  GUID", 0), 0u) << both.out;
  // A header line, nine sessions of pc-a and seven of pc-b.
  EXPECT_EQ(std::count(both.out.begin(), both.out.end(), '\n'), 1 + 9 + 7);
  EXPECT_NE(both.out.find("\npc-b     {B-6}"), std::string::npos) << both.out;
  // The fleet's export, either way round: each session's records follow its
  // line, and every record of both folders is there.
  size_t lines = 0;
  // The number to reach is taken from the two folders' own exports, so it follows MakeFolder if
  // that changes.
  for (const char* folder : {a_.path().c_str(), b_.path().c_str()}) {
    std::string out = Vqlog({"--root", folder, "export"}).out;
    lines += std::count(out.begin(), out.end(), '\n');
  }
  for (bool reverse : {false, true}) {
    std::vector<std::string> args = {"--store", servers.url(), "--cluster", "fleet", "export"};
    if (reverse) args.push_back("--reverse");
    RunResult exported = Vqlog(args);
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::istringstream in(exported.out);
    std::string session;
    size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
      Json j = Json::parse(line);
      // Machine and GUID together name a session, since two machines may hold the same GUID.
      std::string key = j["machine"].get<std::string>() + j["guid"].get<std::string>();
      if (j["log"] == "session") {
        session = key;
      } else {
        // A record must belong to the session line last seen. If the shards' rows came out mixed,
        // a record would follow another session's line.
        EXPECT_EQ(key, session) << line;
      }
    }
    EXPECT_EQ(count, lines);
  }

  // Without --machine the prefix is looked for in the whole fleet; nine sessions match, so the
  // command refuses with exit code 2 and lists them.
  RunResult ambiguous =
      Vqlog({"--store", servers.url(), "--cluster", "fleet", "show", "{A-"});
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_NE(ambiguous.err.find("names 9 sessions: pc-a {A-0}, pc-a {A-1}"), std::string::npos)
      << ambiguous.err;

  // Values from the command line stay values in the SQL.
  RunResult injected = Vqlog({"--store", servers.url(), "--cluster", "fleet", "--machine",
                              "pc-a' OR 1 = 1 OR machine = '", "sessions"});
  // No machine has this name, so nothing is found and the exit code is 1. Had the quote ended the
  // literal, the OR would have matched the sessions of both machines.
  EXPECT_EQ(injected.code, 1);
  EXPECT_EQ(injected.out, "");
  // A backslash and a two-byte letter must match as written. Session 3 of pc-b has one record in
  // each log, and only its chat line holds this text, hence exactly one result.
  RunResult quoted = Vqlog({"--store", servers.url(), "--cluster", "fleet", "search", "--json",
                            "\\ \xC3\xA9 B3.0"});
  ASSERT_EQ(quoted.code, 0) << quoted.err;
  EXPECT_EQ(std::count(quoted.out.begin(), quoted.out.end(), '\n'), 1) << quoted.out;
  // The URL is refused while it is parsed, so it does not matter that no server listens there.
  RunResult bad = Vqlog({"--store", "http://u:p@127.0.0.1:1/", "sessions"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("no user or password in the URL"), std::string::npos) << bad.err;
}

// The rows of a report's index (its script's data), by machine and GUID.
std::map<std::string, Json> ReportRows(const std::string& site) {
  std::string index = ReadFile(site + "/index.html");
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  size_t at = index.find(open);
  EXPECT_NE(at, std::string::npos) << site;
  // A function that returns a value cannot use a fatal assertion, so the failure is recorded above
  // and an empty map returned.
  if (at == std::string::npos) return {};
  at += open.size();
  Json data = Json::parse(index.substr(at, index.find("</script>", at) - at));
  std::map<std::string, Json> rows;
  for (const Json& row : data["rows"]) {
    // A store's report has a nineteenth column, the machine. A folder's rows lack it, and their
    // keys then begin with the blank, as in " {A-1}".
    std::string machine = row.size() > 18 ? row[18].get<std::string>() : "";
    rows[machine + " " + row[1].get<std::string>()] = row;
  }
  return rows;
}

// A session page from its records on: what the logs made of it, without
// the header that names its machine and neighbours.
std::string PageRecords(const std::string& path) {
  std::string page = ReadFile(path);
  size_t at = page.find("</header>");
  EXPECT_NE(at, std::string::npos) << path;
  // If the header is missing, the whole page is returned after the failure was recorded, because
  // substr would throw on npos.
  return at == std::string::npos ? page : page.substr(at);
}

// The store's report is checked against one report per folder: the same rows and records, with
// only the machine's name added. Then the machine view, a second run, a narrower run into the same
// folder and a quoted machine name are tried on the same site.
TEST_F(StoreTest, ReportOfTheStoreIsEachMachinesFolderReportWithItsMachine) {
  Servers servers(1);
  ASSERT_TRUE(servers.ok());
  MakeFolder(a_.path(), "A", 5);
  MakeFolder(b_.path(), "B", 3);
  // One GUID from both machines, with records of its own on each.
  StartSession("{A-1}", "bob", "PC-7");
  WriteEntry(LOG_MESSAGE, "{A-1}", "[01/02/24 03:04:05] bob: only on pc-b");
  FinishSession("{A-1}");
  // The first ship creates the tables; the second finds them there and does without --create.
  Ship(servers, a_, "pc-a", {"--create"});
  Ship(servers, b_, "pc-b");
  TempFolder out;
  const std::string site = out / "fleet";
  for (const auto& [root, name] : {std::pair{&a_, "a"}, {&b_, "b"}}) {
    RunResult folder = Vqlog({"--root", root->path(), "report", "--out", out / name});
    ASSERT_EQ(folder.code, 0) << folder.err;
  }
  std::vector<std::string> store = {"--store", servers.url(), "report", "--out", site};
  RunResult fleet = Vqlog(store);
  ASSERT_EQ(fleet.code, 0) << fleet.err;
  // Five sessions from pc-a, and three from pc-b with the second {A-1} added. Were sessions told
  // apart by GUID alone, there would be eight.
  EXPECT_NE(fleet.err.find("report of 9 sessions"), std::string::npos) << fleet.err;

  // Every session of both machines, a page each, its row and its records as
  // its machine's folder report has them.
  std::map<std::string, Json> rows = ReportRows(site);
  ASSERT_EQ(rows.size(), 9u);
  for (const auto& [machine, name] : {std::pair{"pc-a", "a"}, {"pc-b", "b"}}) {
    // The folder's key starts with a blank, so putting the machine before it gives the store's
    // key: "pc-a" and " {A-1}" make "pc-a {A-1}".
    for (auto [key, want] : ReportRows(out / name)) {
      SCOPED_TRACE(std::string(machine) + key);
      auto got = rows.find(machine + key);
      ASSERT_NE(got, rows.end());
      Json row = got->second;
      std::string file = row[0].get<std::string>();
      // The page's file name carries the machine too, which keeps the two {A-1} pages apart.
      EXPECT_EQ(file, machine + std::string("~2F") + want[0].get<std::string>());
      // Drop the machine column and put the folder's file name back; what is left of the row must
      // be identical.
      row.erase(18);
      row[0] = want[0];
      EXPECT_EQ(row, want);
      std::string page = ReadFile(site + "/sessions/" + file + ".html");
      EXPECT_NE(page.find("<dt>Machine</dt><dd id=\"machine\">" + std::string(machine) + "</dd>"),
                std::string::npos);
      EXPECT_NE(page.find("href=\"../index.html#machine=" + std::string(machine) + "\""),
                std::string::npos);
      // The headers differ by machine and neighbours, so the pages are compared from the end of
      // the header on.
      EXPECT_EQ(PageRecords(site + "/sessions/" + file + ".html"),
                PageRecords(out / name + "/sessions/" + want[0].get<std::string>() + ".html"));
    }
  }
  // The machine's view: a Machine column, a filter by machine, the list of
  // the machines with their sessions.
  std::string index = ReadFile(site + "/index.html");
  for (const char* piece :
       {"<th data-key=\"machine\">Machine</th><th data-key=\"start\">",
        "<thead><tr><th>Machine</th>", "<td title=\"pc-b\">pc-b</td><td>", "MACHINE = 18;",
        "if (state.machine && rows[i][MACHINE] !== state.machine) continue;",
        "<li><a href=\"#machine=pc-a\">pc-a</a> 5 sessions</li>",
        "<li><a href=\"#machine=pc-b\">pc-b</a> 4 sessions</li>"}) {
    EXPECT_NE(index.find(piece), std::string::npos) << piece;
  }
  // In a browser, the machine's view holds its sessions alone.
  RunResult shown = Browser().DumpDom(Url(site, "index.html", "#machine=pc-b"));
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find(">4 of 9 sessions match of machine pc-b<"), std::string::npos)
      << shown.out;
  size_t body = shown.out.find("<tbody id=\"rows\">");
  ASSERT_NE(body, std::string::npos);
  // Only the table's body is kept, because pc-a is still named in the list of machines elsewhere
  // on the page.
  std::string table = shown.out.substr(body, shown.out.find("</tbody>", body) - body);
  size_t cells = 0;
  // Stepping on by one character after each hit keeps find from returning the same cell for ever.
  for (size_t at = 0; (at = table.find("<td title=\"pc-b\">pc-b</td>", at)) != std::string::npos;
       ++at) {
    ++cells;
  }
  EXPECT_EQ(cells, 4u) << table;
  EXPECT_EQ(table.find("pc-a"), std::string::npos) << table;
  // A folder's report has none of it.
  EXPECT_EQ(ReadFile(out / "a/index.html").find("achine</th>"), std::string::npos);

  // Again: every session read, nothing changed written.
  RunResult again = Vqlog(store);
  ASSERT_EQ(again.code, 0) << again.err;
  // A second run reads all nine sessions from the store again, yet rewrites no file whose content
  // is the same.
  EXPECT_NE(again.err.find("(0 files changed, 9 sessions' logs read)"), std::string::npos)
      << again.err;
  // One machine's report into the same folder: the other's pages go.
  store.insert(store.begin() + 2, {"--machine", "pc-b"});
  // Of pc-b's four sessions only {A-1} belongs to bob, so this run leaves a report of one row.
  store.insert(store.end(), {"--owner", "bob"});
  RunResult one = Vqlog(store);
  ASSERT_EQ(one.code, 0) << one.err;
  rows = ReportRows(site);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, "pc-b {A-1}");
  size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(site + "/sessions")) {
    // Pages of sessions that the new report does not hold must be gone from the folder. The name
    // is checked for each entry, so a leftover is named in the failure.
    EXPECT_EQ(entry.path().filename().string(), "pc-b~2F{A-1}.html");
    ++pages;
  }
  EXPECT_EQ(pages, 1u);
  // The machine's name stays a value in the SQL.
  RunResult injected = Vqlog({"--store", servers.url(), "--machine",
                              "pc-a' OR 1 = 1 OR machine = '", "report", "--out", out / "none"});
  EXPECT_EQ(injected.code, 1) << injected.err;
  // Nothing matched, so not even an empty report folder may be left behind.
  EXPECT_FALSE(fs::exists(out / "none"));
}

// Lines of a follower's output, n of them, each with its line end.
std::string Lines(ChildProcess& follower, size_t n) {
  std::string text;
  // The count is tested before the read: another ReadLine after the n-th line could wait for
  // output that comes only after the test's next step. If the follower ends early, fewer lines
  // come back and the comparison fails.
  for (std::string line; n > 0 && follower.ReadLine(&line); --n) text += line + "\n";
  return text;
}

// A folder follower and a store follower watch the same running session. The folder's sees a write
// at once, the store's only after Ship, so each step writes, ships and then reads an equal number
// of lines from both.
TEST_F(StoreTest, FollowPrintsWhatIsShippedAsAFolderFollowPrintsWhatIsWritten) {
  Servers servers(1);
  ASSERT_TRUE(servers.ok());
  MakeFolder(a_.path(), "F", 4);  // {F-0} and {F-3} still running
  StartSession("{F-live}", "owner", "PC-9");
  Ship(servers, a_, "pc-f", {"--create"});
  const EnvChanges env = {
      {"VQLOG_ROOT", std::nullopt}, {"VQLOG_SHIP_PASSWORD", std::nullopt}, {"NO_COLOR", "1"}};
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    // Each round finishes the session it follows, so the two rounds need one running session each.
    std::string guid = json ? "{F-3}" : "{F-0}";
    std::vector<std::string> show = {"show", guid};
    if (json) show.push_back("--json");
    std::vector<std::string> follow = show;
    follow.push_back("-f");
    std::vector<std::string> from_folder = {VQLOG_PROGRAM, "--root", a_.path()};
    std::vector<std::string> from_store = {VQLOG_PROGRAM, "--store", servers.url()};
    from_folder.insert(from_folder.end(), follow.begin(), follow.end());
    from_store.insert(from_store.end(), follow.begin(), follow.end());
    ChildProcess folder(from_folder, "", env), stored(from_store, "", env);
    // Each step waits until both followers printed it: what a step writes
    // is in one log, so that either sees it in file order.
    show.insert(show.begin(), {"--root", a_.path()});
    std::string shown = Vqlog(show).out;
    // A plain show tells how many lines the session has now. Both followers print these first, and
    // reading them all proves that they have caught up before anything new is written.
    size_t first = static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n'));
    std::string want = Lines(folder, first), got = Lines(stored, first);
    for (int k = 0; k < 3; ++k) {
      WriteEntry(LOG_MESSAGE, guid, "[01/02/24 03:05:0" + std::to_string(k) + "] bob: step " +
                                        std::to_string(k));
    }
    // Ship comes before the reads, since the store's follower could not print the new lines
    // otherwise and the test would wait.
    Ship(servers, a_, "pc-f");
    want += Lines(folder, 3);
    got += Lines(stored, 3);
    WriteEntry(LOG_DEBUG, guid, "last debug", 5);
    WriteEntry(LOG_DEBUG, guid, "very last debug", 6);
    // The finish is written after the two debug lines and shipped with them; both followers must
    // still print those lines before they end.
    FinishSession(guid);
    Ship(servers, a_, "pc-f");
    // Both end by themselves once the session finished.
    want += folder.ReadAll();
    got += stored.ReadAll();
    // The output was read to its end first, so the follower cannot be stuck writing to a full pipe
    // while the test waits for its exit.
    EXPECT_EQ(folder.Wait(), 0) << folder.err();
    EXPECT_EQ(stored.Wait(), 0) << stored.err();
    EXPECT_EQ(stored.err(), "");
    EXPECT_EQ(WithoutMachine(got), WithoutMachine(want));
    EXPECT_NE(want.find("very last debug"), std::string::npos) << want;
    EXPECT_NE(want.find("finish"), std::string::npos) << want;
  }

  // A session that goes on: Ctrl-C or a kill ends the follow, as over a
  // folder.
  ChildProcess live({VQLOG_PROGRAM, "--store", servers.url(), "show", "-f", "{F-live}"}, "", env);
  std::string line, seen;
  while (line != "(no records)" && live.ReadLine(&line)) seen += line + "\n";
  // The session has no records, so this line shows that the follower is past its first output.
  // Terminating it earlier could hit the program while it is still starting.
  EXPECT_EQ(line, "(no records)") << seen;
  live.Terminate();
  // Being stopped is the normal end of a follow, so the exit code is 0.
  EXPECT_EQ(live.Wait(), 0) << live.err();
}

// The records of a log file: each a little-endian uint16 length and that
// many bytes.
std::vector<std::string> Framed(const std::string& bytes) {
  std::vector<std::string> records;
  // Two bytes are needed to read a length; a single byte left at the end is ignored.
  for (size_t at = 0; at + 2 <= bytes.size();) {
    // The casts keep a byte such as 0x80 from being extended with its sign, which would turn a
    // length of 128 into a huge number.
    size_t length = static_cast<unsigned char>(bytes[at]) |
                    static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    // The length stays in front of the record, so Rewrite can put any selection back together by
    // joining the pieces. A length of 5 gives a piece of 7 bytes.
    records.push_back(bytes.substr(at, 2 + length));
    at += 2 + length;
  }
  return records;
}

void Rewrite(const std::string& path, const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Ships six sessions, checks that they verify, then changes each of five in a different way and
// expects one line for each. {V-0} and {V-3} stay as shipped, which makes 2 of 7 that match.
TEST_F(StoreTest, VerifyNamesEachSessionChangedCutOrDeletedHereOrNeverShipped) {
  Servers servers(1);
  ASSERT_TRUE(servers.ok());
  MakeFolder(a_.path(), "V", 6);
  Ship(servers, a_, "pc-v", {"--create"});
  std::vector<std::string> verify = {"--root", a_.path(), "--store", servers.url(), "verify",
                                     "--machine", "pc-v"};
  RunResult clean = Vqlog(verify);
  EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "");
  // A clean result prints nothing on stdout, and the summary goes to stderr, so a script can take
  // any stdout line as a finding.
  EXPECT_NE(clean.err.find("6 of 6 sessions here match"), std::string::npos) << clean.err;

  std::string logs = a_.path() + "/VQLog/";
  // A chat line changed in place, same length.
  std::string chat = ReadFile(logs + "{V-2}/VQMessage.log");
  size_t at = chat.find("alice");
  ASSERT_NE(at, std::string::npos);
  // Five letters for five keeps the record's length, so the change shows in the content alone and
  // not in the framing.
  chat.replace(at, 5, "mallo");
  std::ofstream(logs + "{V-2}/VQMessage.log", std::ios::binary | std::ios::trunc) << chat;
  // A history log cut after its first record.
  std::vector<std::string> history = Framed(ReadFile(logs + "{V-4}/VQHistory.log"));
  // Session 4 was made with 1 + 4 % 3 = 2 records per log; keeping the first leaves one of the two
  // shipped.
  ASSERT_EQ(history.size(), 2u);
  Rewrite(logs + "{V-4}/VQHistory.log", {history[0]});
  // A consultation deleted from the middle.
  std::vector<std::string> consult = Framed(ReadFile(logs + "{V-5}/VQConsult.log"));
  ASSERT_EQ(consult.size(), 3u);
  // With the second of three gone, the former third stands in place 2, so verify reports record 2
  // as different rather than a missing last one.
  Rewrite(logs + "{V-5}/VQConsult.log", {consult[0], consult[2]});
  // A session that has not been shipped yet, and records after the ship.
  StartSession("{V-new}", "owner", "PC-9");
  // {V-1} had two debug records when it was shipped, so this one is its third, as the JSON form
  // below says.
  WriteEntry(LOG_DEBUG, "{V-1}", "debug after the ship", 3);

  RunResult changed = Vqlog(verify);
  EXPECT_EQ(changed.code, 1) << changed.err;
  std::vector<std::string> lines;
  std::istringstream in(changed.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Sorted on both sides, so the test does not depend on the order in which sessions are reported.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{V-1}  not shipped: the debug log's last 1 records are not in the store",
                       "{V-2}  differs: the message log's record 1 is not the one shipped (seq 1)",
                       "{V-4}  missing here: the history log holds 1 of the 2 records shipped",
                       "{V-5}  differs: the consult log's record 2 is not the one shipped (seq 2)",
                       "{V-new}  not shipped: no row in the store",
                   }));
  EXPECT_NE(changed.err.find("2 of 7 sessions here match"), std::string::npos) << changed.err;
  // The same as JSON, one object per session.
  std::vector<std::string> as_json = verify;
  as_json.push_back("--json");
  RunResult listed = Vqlog(as_json);
  EXPECT_EQ(listed.code, 1) << listed.err;
  EXPECT_EQ(listed.err, changed.err);
  std::vector<std::string> objects;
  std::istringstream json_lines(listed.out);
  for (std::string line; std::getline(json_lines, line);) {
    Json j = Json::parse(line);
    EXPECT_EQ(j["machine"], "pc-v");
    EXPECT_TRUE(j["startTime"].is_number()) << line;
    // dump keeps the quotes around strings and prints null as null, so a log named "null" and no
    // log at all stay distinct.
    objects.push_back(j["guid"].get<std::string>() + " " + j["status"].get<std::string>() + " " +
                      j["log"].dump() + " " + j["record"].dump() + " " + j["seq"].dump());
    if (j["guid"] == "{V-2}") {
      EXPECT_EQ(j["reason"], "the message log's record 1 is not the one shipped (seq 1)");
    }
  }
  std::sort(objects.begin(), objects.end());
  // seq is the stored row's number, so it is null where the store has no such row: the third debug
  // record of {V-1} has a place in the file but no seq.
  EXPECT_EQ(objects, (std::vector<std::string>{
                         "{V-1} unshipped \"debug\" 3 null",
                         "{V-2} differs \"message\" 1 1",
                         "{V-4} missing \"history\" 2 2",
                         "{V-5} differs \"consult\" 2 2",
                         "{V-new} unshipped null null null",
                     }));

  // A session deleted here whole, index entry and all.
  Vqlog({"--root", a_.path(), "clear", "--all", "--yes"});
  // The folder no longer knows any of these sessions, so verify can learn of {V-0} only from the
  // rows in the store.
  RunResult cleared = Vqlog(verify);
  EXPECT_EQ(cleared.code, 1);
  EXPECT_NE(cleared.out.find("{V-0}  missing here: shipped, started "), std::string::npos)
      << cleared.out;
}

// The tables as the earlier vqlog made them on one server, with a cluster
// the Distributed tables over them.
void MakeEarlierTables(const Servers& servers, int i, const std::string& cluster) {
  // The differences that a migration has to find: no partitioning, guid ahead of the start in the
  // sort key, Nullable start, and the log as a plain String in the records table below.
  servers.Query(
      "CREATE TABLE vqlog_sessions (machine String, guid String, start Nullable(DateTime('UTC')), "
      "finish Nullable(DateTime('UTC')), running UInt8, duration Nullable(Int64), start_time "
      "Int64, finish_time Nullable(Int64), owner_id String, agent_pc String, agent_ip String, "
      "agent_os String, remote_mode String, remote_type String, step_trace UInt8, version UInt64) "
      "ENGINE = ReplacingMergeTree(version) ORDER BY (machine, guid, start_time)",
      i);
  servers.Query(
      "CREATE TABLE vqlog_records (machine String, guid String, session_start Int64, log String, "
      "seq UInt64, stamp Nullable(String), time Nullable(DateTime('UTC')), text String, code "
      "Nullable(UInt16), system_size Nullable(UInt32), system_hex String, version UInt64) ENGINE "
      "= ReplacingMergeTree(version) ORDER BY (machine, guid, session_start, log, seq)",
      i);
  if (cluster.empty()) return;
  // The _all tables take their columns from the local ones, so those must exist first.
  for (const char* table : {"vqlog_sessions", "vqlog_records"}) {
    servers.Query(std::string("CREATE TABLE ") + table + "_all AS " + table +
                      " ENGINE = Distributed(" + cluster + ", default, " + table +
                      ", cityHash64(machine, guid))",
                  i);
  }
}

TEST_F(StoreTest, CreateSaysWhatMigrateChangesInAStoreOfTheEarlierSchemaAndMigrateDoesIt) {
  Servers servers(1);
  ASSERT_TRUE(servers.ok());
  MakeEarlierTables(servers, 0, "");
  MakeFolder(a_.path(), "M", 5);
  // No --create here: the older tables take rows as they are, so a machine can go on shipping
  // before its store is migrated.
  Ship(servers, a_, "pc-m");

  RunResult said = Vqlog({"ship", "--schema", "--create", "--to", servers.url()});
  EXPECT_EQ(said.code, 0) << said.err;
  // --create reports the difference and names the command that removes it, but exits with 0 and
  // leaves the tables alone.
  EXPECT_NE(said.err.find("vqlog: the store's table default.vqlog_records has an earlier schema; "
                          "vqlog ship --migrate would change: partition by month "
                          "(toYYYYMM(toDateTime(session_start))); sort by (machine, "
                          "session_start, guid, log, seq); log String -> Enum8("),
            std::string::npos)
      << said.err;
  EXPECT_NE(said.err.find("start Nullable(DateTime('UTC')) -> DateTime('UTC')"), std::string::npos);
  // An empty line is an empty partition key: the table is still the old one after --create.
  EXPECT_EQ(servers.Query("SELECT partition_key FROM system.tables WHERE name = 'vqlog_records'"),
            "\n");

  RunResult migrated = Vqlog({"ship", "--schema", "--migrate", "--to", servers.url()});
  ASSERT_EQ(migrated.code, 0) << migrated.err;
  EXPECT_NE(migrated.err.find("vqlog: migrated default.vqlog_records ("), std::string::npos)
      << migrated.err;
  // The rows move into new tables under the old names, while the former tables stay under names
  // ending in _before_migration, with their old keys. The list shows both, so the data is not
  // dropped on the way.
  EXPECT_EQ(servers.Query("SELECT name, partition_key, sorting_key FROM system.tables WHERE name "
                          "LIKE 'vqlog_%' AND engine LIKE '%MergeTree' ORDER BY name FORMAT TSV"),
            "vqlog_records\ttoYYYYMM(toDateTime(session_start))\tmachine, session_start, guid, "
            "log, seq\n"
            "vqlog_records_before_migration\t\tmachine, guid, session_start, log, seq\n"
            "vqlog_sessions\ttoYYYYMM(toDateTime(start_time))\tmachine, start_time, guid\n"
            "vqlog_sessions_before_migration\t\tmachine, guid, start_time\n");
  // With the schema up to date there is nothing left to report, so stderr is empty.
  RunResult again = Vqlog({"ship", "--schema", "--create", "--to", servers.url()});
  EXPECT_EQ(again.err, "");

  // The migrated store reads as the folder, and takes what the folder adds.
  WriteEntry(LOG_MESSAGE, "{M-0}", "[01/02/24 03:04:06] after the migration");
  Ship(servers, a_, "pc-m");
  RunResult stored = Vqlog({"--store", servers.url(), "export"});
  RunResult folder = Vqlog({"--root", a_.path(), "export"});
  ASSERT_EQ(stored.code, 0) << stored.err;
  // Compares everything shipped before the migration and the record added after it, so neither
  // lost nor doubled rows would pass.
  EXPECT_EQ(WithoutMachine(stored.out), WithoutMachine(folder.out));
  EXPECT_EQ(Vqlog({"--root", a_.path(), "--store", servers.url(), "verify", "--machine", "pc-m"})
                .code,
            0);

  // Retention drops whole months: a session of September 2020 goes, this
  // month's stay.
  servers.Query(
      "INSERT INTO vqlog_sessions (machine, guid, start, start_time, version) VALUES "
      "('pc-m', '{OLD}', toDateTime(1600000000, 'UTC'), 1600000000, 1)");
  // 1600000000 is 2020-09-13 12:26:40 UTC, in partition 202009. The session row and its record
  // share that start, so both tables have this month to drop.
  servers.Query(
      "INSERT INTO vqlog_records (machine, guid, session_start, log, seq, text, version) VALUES "
      "('pc-m', '{OLD}', 1600000000, 'message', 1, 'old', 1)");
  std::vector<std::string> retire = {"--store", servers.url(), "retire", "--retain-days", "400"};
  // The dry run names the same months and counts but keeps the rows; the real run after it still
  // finds one row in each table.
  RunResult dry = Vqlog({"--store", servers.url(), "retire", "--retain-days", "400", "--dry-run"});
  EXPECT_EQ(dry.out,
            "would drop 2020-09 of vqlog_sessions (1 rows)\n"
            "would drop 2020-09 of vqlog_records (1 rows)\n");
  RunResult retired = Vqlog(retire);
  EXPECT_EQ(retired.code, 0) << retired.err;
  EXPECT_EQ(retired.out, "dropped 2020-09 of vqlog_sessions (1 rows)\n"
                         "dropped 2020-09 of vqlog_records (1 rows)\n");
  // The first number shows that the old record is gone, the second that the current month's
  // records are still there.
  EXPECT_EQ(servers.Query("SELECT countIf(guid = '{OLD}'), count() > 0 FROM vqlog_records FORMAT TSV"),
            "0\t1\n");
}

TEST_F(StoreTest, MigrateBringsEveryShardOfAClusterToTheSchemaAndTheFleetReadsAsBefore) {
  Servers servers(2);
  ASSERT_TRUE(servers.ok());
  // The shards start with the older local tables and with Distributed tables over them, so the
  // migration has to replace both kinds.
  for (int shard = 0; shard < 2; ++shard) MakeEarlierTables(servers, shard, "fleet");
  MakeFolder(a_.path(), "A", 6);
  MakeFolder(b_.path(), "B", 5);
  Ship(servers, a_, "pc-a", {"--cluster", "fleet"});
  Ship(servers, b_, "pc-b", {"--cluster", "fleet"});
  for (int shard = 0; shard < 2; ++shard) {
    EXPECT_NE(servers.Query("SELECT count() FROM vqlog_records", shard), "0\n");
  }

  // Each shard is migrated on its own, as each was made, and only with the
  // cluster's name, which its Distributed tables are made anew with.
  RunResult unnamed = Vqlog({"ship", "--schema", "--migrate", "--to", servers.url(0)});
  // Without the cluster's name the Distributed tables could not be made again, so the command
  // refuses before it changes anything: the next loop still finds the earlier schema.
  EXPECT_EQ(unnamed.code, 2);
  EXPECT_NE(unnamed.err.find("the store has the Distributed table default.vqlog_sessions_all: "
                             "migrate with --cluster NAME, on every shard"),
            std::string::npos)
      << unnamed.err;
  for (int shard = 0; shard < 2; ++shard) {
    RunResult said =
        Vqlog({"ship", "--schema", "--create", "--cluster", "fleet", "--to", servers.url(shard)});
    EXPECT_NE(said.err.find("vqlog ship --migrate would change"), std::string::npos) << said.err;
    RunResult migrated =
        Vqlog({"ship", "--schema", "--migrate", "--cluster", "fleet", "--to", servers.url(shard)});
    // Stops at the first shard that fails, since the fleet checks further down need both shards on
    // the same schema.
    ASSERT_EQ(migrated.code, 0) << migrated.err;
    EXPECT_NE(migrated.err.find("vqlog: migrated default.vqlog_records ("), std::string::npos)
        << migrated.err;
  }
  for (int shard = 0; shard < 2; ++shard) {
    // Each shard must end with the same eight names: two local tables, two Distributed ones and a
    // view over each. The kept copies are filtered out by name.
    EXPECT_EQ(servers.Query("SELECT name, engine FROM system.tables WHERE name LIKE 'vqlog_%' "
                            "AND name NOT LIKE '%before_migration' ORDER BY name FORMAT TSV",
                            shard),
              "vqlog_records\tReplacingMergeTree\n"
              "vqlog_records_all\tDistributed\n"
              "vqlog_records_all_latest\tView\n"
              "vqlog_records_latest\tView\n"
              "vqlog_sessions\tReplacingMergeTree\n"
              "vqlog_sessions_all\tDistributed\n"
              "vqlog_sessions_all_latest\tView\n"
              "vqlog_sessions_latest\tView\n");
    RunResult again =
        Vqlog({"ship", "--schema", "--create", "--cluster", "fleet", "--to", servers.url(shard)});
    EXPECT_EQ(again.err, "");
  }

  // The fleet reads as each folder, takes what the folders add, and
  // verifies.
  WriteEntry(LOG_MESSAGE, "{B-0}", "[01/02/24 03:04:06] after the migration");
  // b_ was made last, so the library has been writing there. It must be pointed back to a_ before
  // {A-0} can be finished in its own folder.
  dlVQLogInitData(a_.path().c_str());
  FinishSession("{A-0}");
  Ship(servers, a_, "pc-a", {"--cluster", "fleet"});
  Ship(servers, b_, "pc-b", {"--cluster", "fleet"});
  for (const auto& [machine, folder] : {std::pair{"pc-a", &a_}, std::pair{"pc-b", &b_}}) {
    SCOPED_TRACE(machine);
    // Rows were shipped through the first server and are read here through the second, so the
    // answer must come from the cluster and not from one shard's own tables.
    std::vector<std::string> fleet = {"--store", servers.url(1), "--cluster", "fleet",
                                      "--machine", machine};
    std::vector<std::string> exported = fleet;
    exported.push_back("export");
    RunResult stored = Vqlog(exported);
    ASSERT_EQ(stored.code, 0) << stored.err;
    // Both sides are read anew after the last ship, so they include the added chat line of {B-0}
    // and the finish of {A-0}.
    EXPECT_EQ(WithoutMachine(stored.out), WithoutMachine(Vqlog({"--root", folder->path(), "export"}).out));
    std::vector<std::string> verify = {"--root", folder->path()};
    verify.insert(verify.end(), fleet.begin(), fleet.end());
    verify.push_back("verify");
    RunResult verified = Vqlog(verify);
    // The output is shown on failure because verify names the sessions that differ there.
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
  }
}

}  // namespace
}  // namespace vqlog::test
