// vqlog verify --store URL: the folder beside what it shipped. With the store
// as the copy that the machine's administrator cannot change, a record
// changed, cut off or deleted here shows as a difference.
#include <CLI/CLI.hpp>
#include <map>
#include <string_view>
#include <tuple>

#include "commands/command.h"
#include "host/ship_host.h"
#include "model/records.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/text.h"
#include "store/store.h"
#include "store/store_commands.h"

namespace vqlog::cli {
namespace {

// A record of the folder as ship stores it: the time stamp of a timed log
// kept, the text as UTF-8, a code only where the log has one.
Record StoredForm(const Record& local) {
  Record r;
  r.type = local.type;
  if (local.type == LOG_SYSTEM) {
    r.bytes = local.bytes;
    return r;
  }
  std::string stamp, iso;
  std::string_view rest;
  if (local.type != LOG_CONSULT && TimeStamped(local.bytes, &stamp, &iso, &rest)) {
    r.bytes = "[" + stamp + "] " + U(rest);
  } else {
    r.bytes = U(local.bytes);
  }
  if (HasCode(local.type)) r.value = static_cast<int32_t>(Code(local));
  return r;
}

// What a session of the folder says against the store: its kind
// ("differs", "missing here", "not shipped"; empty when it matches), why in
// a sentence, and where a log says it, the log and the record.
struct Finding {
  const char* kind = "";
  std::string why;
  int log = 0;        // 0: the session as a whole
  size_t record = 0;  // the first record that differs (1 for the first), or 0
  uint64_t seq = 0;   // its seq in the store
};

// The kinds as --json names them.
const char* JsonKind(const std::string& kind) {
  if (kind == "differs") return "differs";
  return kind == "missing here" ? "missing" : "unshipped";
}

// What one log of a shipped session says against the store.
Finding CompareLog(int type, const std::vector<Record>& here,
                   const std::vector<StoredRecord>& stored) {
  Finding f;
  f.log = type;
  std::string log = std::string("the ") + LogName(type) + " log";
  size_t common = std::min(here.size(), stored.size());
  for (size_t k = 0; k < common; ++k) {
    const Record& a = here[k];
    const Record& b = stored[k].record;
    if (a.bytes != b.bytes || a.value != b.value) {
      f.kind = "differs";
      f.record = k + 1;
      f.seq = stored[k].seq;
      f.why = log + "'s record " + std::to_string(k + 1) + " is not the one shipped (seq " +
              std::to_string(stored[k].seq) + ")";
      return f;
    }
  }
  if (here.size() < stored.size()) {
    f.kind = "missing here";
    f.record = here.size() + 1;
    f.seq = stored[here.size()].seq;
    f.why = log + " holds " + std::to_string(here.size()) + " of the " +
            std::to_string(stored.size()) + " records shipped";
  } else if (here.size() > stored.size()) {
    f.kind = "not shipped";
    f.record = stored.size() + 1;
    f.why = log + "'s last " + std::to_string(here.size() - stored.size()) +
            " records are not in the store";
  }
  return f;
}

// What a session's index entry says against its row in the store.
Finding CompareEntry(const Session& here, const Session& stored) {
  Finding f;
  if (here.finish_time != 0 && stored.finish_time == 0) {
    f.kind = "not shipped";
    f.why = "its finish is not in the store";
  } else if (std::tie(here.finish_time, here.owner_id, here.agent_pc, here.agent_ip,
                      here.agent_os, here.remote_mode, here.remote_type, here.step_trace) !=
             std::tie(stored.finish_time, stored.owner_id, stored.agent_pc, stored.agent_ip,
                      stored.agent_os, stored.remote_mode, stored.remote_type,
                      stored.step_trace)) {
    f.kind = "differs";
    f.why = "its index entry is not the one shipped";
  }
  return f;
}

class Verify : public CommandRun {
 public:
  explicit Verify(CLI::App* command) {
    command->add_flag("--json", json_, "one JSON object per session that does not match");
  }

  void Check(const std::string&) override {
    if (StoreUrl().empty()) throw Failure(kExitUsage, "verify needs --store URL");
    const std::vector<std::string>& machines = GlobalStoreOptions().machines;
    if (machines.size() > 1 ||
        (!machines.empty() && machines[0].find_first_of("*?") != std::string::npos)) {
      throw Failure(kExitUsage, "--machine: verify compares one machine: a name, no glob");
    }
  }

  bool Pages() const override { return false; }

  int Run(const Context& context) override {
    Logs& logs = *context.logs;
    StoreOptions options = GlobalStoreOptions();
    std::string machine = options.machines.empty() ? HostName() : options.machines[0];
    if (machine.empty()) throw Failure(kExitUsage, "the computer has no name: give --machine NAME");
    options.machines = {machine};
    Store store(options);

    // The folder's sessions as the store names them: GUID as UTF-8, start.
    using Key = std::tuple<int64_t, std::string>;
    std::map<Key, Session> here;
    for (Session& s : logs.Sessions(nullptr)) {
      std::string guid = U(s.guid);
      here.emplace(Key{s.start_time, guid}, std::move(s));
    }
    std::vector<StoredSession> shipped;  // those also here, in StoredBefore's order
    size_t missing = 0, sessions = here.size(), matching = 0;
    std::FILE* out = context.out;
    auto say = [&](const std::string& guid, int64_t start, const Finding& f) {
      if (!json_) {
        WriteText(out, Escape(guid) + "  " + f.kind + ": " + f.why + "\n");
        return;
      }
      Json j;
      j["machine"] = machine;
      j["guid"] = guid;
      j["startTime"] = start;
      j["status"] = JsonKind(f.kind);
      j["log"] = f.log != 0 ? Json(LogName(f.log)) : Json(nullptr);
      j["record"] = f.record != 0 ? Json(f.record) : Json(nullptr);
      j["seq"] = f.seq != 0 ? Json(f.seq) : Json(nullptr);
      j["reason"] = f.why;
      WriteLine(out, Dump(j));
    };
    auto whole = [](const char* kind, std::string why) {
      Finding f;
      f.kind = kind;
      f.why = std::move(why);
      return f;
    };
    for (StoredSession& s : store.Sessions(std::nullopt, std::nullopt)) {
      if (here.count(Key{s.session.start_time, s.session.guid}) == 0) {
        ++missing;
        say(s.session.guid, s.session.start_time,
            whole("missing here",
                  "shipped, started " + LocalText(s.session.start_time) + ", not in this folder"));
      } else {
        shipped.push_back(std::move(s));
      }
    }
    std::sort(shipped.begin(), shipped.end(), StoredBefore);
    std::set<Key> in_store;
    for (const StoredSession& s : shipped) in_store.insert(Key{s.session.start_time, s.session.guid});
    for (const auto& [key, s] : here) {
      if (in_store.count(key) == 0) {
        say(std::get<1>(key), std::get<0>(key), whole("not shipped", "no row in the store"));
      }
    }

    std::vector<int> types(std::begin(kRecordTypes), std::end(kRecordTypes));
    std::vector<std::vector<StoredRecord>> held(LOG_DEBUG + 1);
    auto compare = [&](size_t at) {
      const StoredSession& s = shipped[at];
      const Session& local = here[Key{s.session.start_time, s.session.guid}];
      Session converted = local;
      for (std::string* text : {&converted.owner_id, &converted.agent_pc, &converted.agent_ip,
                                &converted.agent_os, &converted.remote_mode, &converted.remote_type}) {
        *text = U(*text);
      }
      Finding found = CompareEntry(converted, s.session);
      for (int type : types) {
        if (!found.why.empty()) break;
        std::vector<Record> records;
        logs.VisitRecords(local.guid, type, [&](Record&& r) {
          if (type == LOG_SYSTEM) records.clear();  // the store keeps the latest block
          records.push_back(StoredForm(r));
        });
        found = CompareLog(type, records, held[type]);
      }
      if (found.why.empty()) {
        ++matching;
      } else {
        say(s.session.guid, s.session.start_time, found);
      }
      for (auto& log : held) log.clear();
    };
    size_t next = 0;
    store.VisitRecords(shipped, types, "1", [&](size_t at, StoredRecord&& r) {
      while (next < at) compare(next++);
      held[r.record.type].push_back(std::move(r));
      return true;
    });
    while (next < shipped.size()) compare(next++);
    std::fflush(out);
    std::fprintf(context.err, "vqlog: %zu of %zu sessions here match %s (machine %s)%s\n",
                 matching, sessions, store.text().c_str(), machine.c_str(),
                 missing > 0 ? (", " + std::to_string(missing) + " shipped are missing here").c_str()
                             : "");
    return matching == sessions && missing == 0 ? kExitDone : kExitNothing;
  }

 private:
  bool json_ = false;
};

}  // namespace

std::unique_ptr<CommandRun> AddVerify(CLI::App* command) {
  return std::make_unique<Verify>(command);
}

}  // namespace vqlog::cli
