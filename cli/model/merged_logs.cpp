#include "model/merged_logs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "host/host.h"
#include "model/records.h"
#include "output/format.h"
#include "output/line_text.h"
#include "platform/platform.h"
#include "records/record_format.h"

namespace vqlog::cli {
namespace {

// A log's records go from its thread to the merge in chunks: few hand-overs,
// and at most kChunksAhead chunks of at most kChunkRecords records or about
// kChunkBytes bytes waiting per log, whatever the log's size.
constexpr size_t kChunkRecords = 1024;
constexpr size_t kChunkBytes = 1 << 19;
constexpr size_t kChunksAhead = 2;

// The record's clock time as ISO text, or empty.
void IsoOf(const Record& r, std::string* iso) {
  std::string_view rest;
  if (!StampOf(r, iso, &rest)) iso->clear();
}

// The order of ISO texts as a number: their digits; 0 before every time.
int64_t OrderOf(const std::string& iso) {
  int64_t value = 0;
  for (char c : iso) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

// The key that a record of log type takes in the merge: the order of its
// time, or of the time before it in its log (last); 0, before every time,
// for records that have none or when the logs go one after another.
int64_t KeyOf(int type, const std::string& iso, int64_t last, bool timeline) {
  if (!timeline || type == LOG_CONSULT || type == LOG_SYSTEM) return 0;
  return iso.empty() ? last : OrderOf(iso);
}

// Records packed into one buffer: their bytes one after another, and where
// each lies. A chunk is allocated by its log's thread and freed by the merge,
// once per few hundred records rather than once per record.
struct Chunk {
  struct Entry {
    size_t at, size;
    int32_t value;
  };
  std::string bytes;
  std::vector<Entry> entries;
  int year = 0;  // every record's: they are one session's

  void Add(const Record& r) {
    entries.push_back({bytes.size(), r.bytes.size(), r.value});
    bytes += r.bytes;
    year = r.year;
  }
  // Entry i into *r, whose buffer is reused.
  void Get(size_t i, int type, Record* r) const {
    r->type = type;
    r->year = year;
    r->value = entries[i].value;
    r->bytes.assign(bytes, entries[i].at, entries[i].size);
  }
};

// One log on its way from its thread to the merge.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  std::atomic<bool> stop{false};
  bool done = false;
  LogRead read;
};

// Plays one log back into its channel, through a window of this thread's.
void Produce(Logs* logs, const std::string* guid, int type, bool last_block, int year,
             Channel* channel) {
  Chunk chunk;
  auto hand_over = [&] {
    std::unique_lock<std::mutex> lock(channel->mutex);
    channel->changed.wait(lock, [&] {
      return channel->stop.load() || channel->chunks.size() < kChunksAhead;
    });
    if (!channel->stop.load()) channel->chunks.push_back(std::move(chunk));
    chunk = Chunk();
    channel->changed.notify_all();
  };
  Record last;
  bool any = false;
  LogRead read;
  ViewerWindow window;
  if (!window.ok()) {
    read.error = "cannot create a viewer window";
  } else {
    read = logs->StreamLog(
        *guid, type,
        [&](Record&& r) {
          if (type == LOG_SYSTEM && last_block) {
            last = std::move(r);
            any = true;
            return;
          }
          if (channel->stop.load(std::memory_order_relaxed)) return;
          chunk.Add(r);
          if (chunk.entries.size() >= kChunkRecords || chunk.bytes.size() >= kChunkBytes) {
            hand_over();
          }
        },
        &window, year);
  }
  if (any) chunk.Add(last);
  if (!chunk.entries.empty()) hand_over();
  std::lock_guard<std::mutex> lock(channel->mutex);
  channel->read = std::move(read);
  channel->done = true;
  channel->changed.notify_all();
}

// The logs' threads, stopped and joined however the merge ends.
class Producers {
 public:
  Producers(Logs& logs, const std::string& guid, const std::vector<int>& types, bool last_block,
            int year)
      : channels_(types.size()) {
    for (size_t k = 0; k < types.size(); ++k) {
      threads_.emplace_back(Produce, &logs, &guid, types[k], last_block, year, &channels_[k]);
    }
  }
  ~Producers() { Stop(); }

  // The next chunk of log k into *chunk; false when the log has no more.
  bool Next(size_t k, Chunk* chunk) {
    Channel& c = channels_[k];
    std::unique_lock<std::mutex> lock(c.mutex);
    c.changed.wait(lock, [&] { return !c.chunks.empty() || c.done; });
    if (c.chunks.empty()) return false;
    *chunk = std::move(c.chunks.front());
    c.chunks.pop_front();
    c.changed.notify_all();
    return true;
  }

  // Ends every thread; then the reads' results.
  void Stop() {
    for (Channel& c : channels_) {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.stop = true;
      c.changed.notify_all();
    }
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  LogRead& read(size_t k) { return channels_[k].read; }

 private:
  std::deque<Channel> channels_;
  std::vector<std::thread> threads_;
};

// The head of one log in the merge.
struct Head {
  Chunk chunk;
  Record record;  // the chunk's entry at, its buffer reused
  size_t at = 0;
  bool live = false;
  size_t seq = 0;
  std::string iso;
  int64_t key = 0;  // OrderOf its time, or of the time before it in its log
};

// Where the last records of one log begin, told by its framing alone.
struct LogTail {
  bool usable = false;  // every byte of the log lies in a whole record (or it is missing)
  uint64_t count = 0;   // its records
  int64_t offset = 0;   // where the last `kept` of them begin
  uint64_t kept = 0;
};

// Walks the records of log type in session_folder as the library's readers
// frame them, reading the file in large pieces and looking at no record's
// text beyond its framing and stamp. keep: how many of the last records to
// find. With keyed, the log is usable only where its merge keys never go
// back and the first record kept has a time of its own (a record without
// one takes the key of the record before it). Each timed record goes to
// *sample.
LogTail FindTail(const std::string& session_folder, int type, size_t keep, int year, bool keyed,
                 OffsetSample* sample) {
  LogTail tail;
  const char* name = LogFileName(type);
  platform::File file;
  if (!file.Open(session_folder, name, platform::File::Mode::kRead)) {
    // A log the session does not have has no records; one that cannot be
    // opened is for the whole read to report.
    tail.usable = !StateOf(session_folder + kPathSeparator + name).exists;
    return tail;
  }
  const int64_t length = file.Length();
  if (length < 0) return tail;
  const records::LogFormat& format = records::FormatOf(static_cast<uint16_t>(type));
  const bool stamped = format.kind == records::RecordKind::kStampedText ||
                       format.kind == records::RecordKind::kStampedTextWithCode;
  std::vector<unsigned char> buffer(std::max<size_t>(1 << 20, 2 * records::kMaxRecordSize));
  int64_t base = 0;  // the file offset of buffer[0]
  size_t have = 0;   // the bytes buffered from there
  struct Start {
    int64_t offset;
    bool timed;
  };
  std::vector<Start> starts(keep);  // a ring of the last records' starts
  int64_t last_key = 0;
  char last_stamp[records::kStampLength] = {};  // of the last record, and whether it was a time
  bool last_timed = false;
  for (int64_t at = 0; at < length;) {
    const auto want = static_cast<size_t>(std::min<int64_t>(length - at, records::kMaxRecordSize));
    if (at + static_cast<int64_t>(want) > base + static_cast<int64_t>(have)) {
      size_t left = at < base + static_cast<int64_t>(have)
                        ? static_cast<size_t>(base + static_cast<int64_t>(have) - at)
                        : 0;
      std::memmove(buffer.data(), buffer.data() + (have - left), left);
      base = at;
      have = left;
      while (have < buffer.size() && base + static_cast<int64_t>(have) < length) {
        size_t room = static_cast<size_t>(
            std::min<int64_t>(buffer.size() - have, length - base - static_cast<int64_t>(have)));
        int64_t got = file.ReadAt(base + static_cast<int64_t>(have), buffer.data() + have, room);
        if (got <= 0) return tail;  // cut short while read, or a failed read
        have += static_cast<size_t>(got);
      }
    }
    const unsigned char* bytes = buffer.data() + (at - base);
    // A block may be larger than the buffer: its framing is its length alone.
    uint64_t size = records::WholeRecordSize(
        format, bytes, format.kind == records::RecordKind::kBlock ? length - at : want);
    if (size == 0) return tail;  // bytes that are no whole record
    bool timed = false;
    if (stamped) {
      const auto* text = reinterpret_cast<const char*>(bytes + format.length_width);
      // A log holds runs of records of one second: a stamp like the one
      // before it has its time, key and sample.
      if (std::memcmp(text, last_stamp, sizeof last_stamp) == 0) {
        timed = last_timed;
      } else {
        std::memcpy(last_stamp, text, sizeof last_stamp);
        // As StampOf reads it: the shape is the framing's, the century the session's.
        int full = FullYear((text[7] - '0') * 10 + (text[8] - '0'), year);
        timed = last_timed = full >= 1000 && full <= 9999;
        if (timed) {
          const char iso[19] = {static_cast<char>('0' + full / 1000),
                                static_cast<char>('0' + full / 100 % 10),
                                text[7],
                                text[8],
                                '-',
                                text[1],
                                text[2],
                                '-',
                                text[4],
                                text[5],
                                'T',
                                text[10],
                                text[11],
                                ':',
                                text[13],
                                text[14],
                                ':',
                                text[16],
                                text[17]};
          sample->Add(type, year, text, ClockOfIso(std::string_view(iso, sizeof iso)));
          int64_t key = 0;
          for (char c : iso) {
            if (c >= '0' && c <= '9') key = key * 10 + (c - '0');
          }
          if (keyed && key < last_key) return tail;
          last_key = key;
        }
      }
    }
    if (keep > 0) starts[tail.count % keep] = {at, timed};
    ++tail.count;
    at += static_cast<int64_t>(size);
  }
  tail.kept = std::min<uint64_t>(keep, tail.count);
  if (tail.kept > 0) {
    const Start& first = starts[(tail.count - tail.kept) % keep];
    if (keyed && stamped && !first.timed && tail.kept < tail.count) return tail;
    tail.offset = first.offset;
  }
  tail.usable = true;
  return tail;
}

}  // namespace

void OffsetSample::Add(const Record& r, const std::string& iso) {
  char stamp[records::kStampLength] = {};
  std::memcpy(stamp, r.bytes.data(), std::min(r.bytes.size(), records::kStampLength));
  Add(r.type, r.year, stamp, ClockOfIso(iso));
}

void OffsetSample::Add(int type, int year, const char* stamp, int64_t clock) {
  Kept kept;
  kept.type = type;
  kept.year = year;
  std::memcpy(kept.stamp, stamp, records::kStampLength);
  kept.clock = clock;
  if (!any_) {
    earliest_ = latest_ = kept;
  } else {
    if (back_.empty() && kept.clock < last_.clock - 60) back_ = {last_, kept};
    if (kept.clock < earliest_.clock) earliest_ = kept;
    if (kept.clock > latest_.clock) latest_ = kept;
  }
  last_ = kept;
  any_ = true;
}

Record OffsetSample::Of(const Kept& kept) const {
  Record r;
  r.type = kept.type;
  r.year = kept.year;
  r.bytes.assign(kept.stamp, records::kStampLength);
  return r;
}

std::vector<Record> OffsetSample::Records() && {
  std::vector<Record> records;
  for (const Kept& kept : back_) records.push_back(Of(kept));
  if (any_) {
    records.push_back(Of(earliest_));
    if (latest_.clock != earliest_.clock) records.push_back(Of(latest_));
  }
  return records;
}

void ReadMerged(Logs& logs, const std::string& guid, const std::vector<int>& types,
                const MergeRule& rule, const MergedVisit& emit, std::vector<LogRead>* reads) {
  const bool timeline = rule.timeline;
  reads->assign(types.size(), LogRead());
  if (types.size() == 1) {
    // One log: played back on this thread, straight to emit.
    int type = types[0];
    bool going = true;
    size_t seq = 0;
    std::string iso;
    Record last;
    bool any = false;
    (*reads)[0] = logs.StreamLog(guid, type, [&](Record&& r) {
      if (type == LOG_SYSTEM && rule.last_block) {
        last = std::move(r);
        any = true;
        return;
      }
      if (!going) return;
      IsoOf(r, &iso);
      going = emit(r, ++seq, iso);
    }, nullptr, rule.year);
    if (any) emit(last, 1, std::string());
    return;
  }
  Producers producers(logs, guid, types, rule.last_block, rule.year);
  std::vector<Head> heads(types.size());
  std::vector<int64_t> last_key(types.size(), 0);
  auto advance = [&](size_t k) {
    Head& h = heads[k];
    if (h.live) ++h.at;
    if (!h.live || h.at >= h.chunk.entries.size()) {
      h.at = 0;
      h.live = producers.Next(k, &h.chunk) && !h.chunk.entries.empty();
      if (!h.live) return;
    }
    ++h.seq;
    h.chunk.Get(h.at, types[k], &h.record);
    IsoOf(h.record, &h.iso);
    h.key = KeyOf(types[k], h.iso, last_key[k], timeline);
  };
  for (size_t k = 0; k < types.size(); ++k) advance(k);
  for (;;) {
    size_t best = types.size();
    for (size_t k = 0; k < types.size(); ++k) {
      if (heads[k].live && (best == types.size() || heads[k].key < heads[best].key)) best = k;
    }
    if (best == types.size()) break;
    Head& h = heads[best];
    if (!emit(h.record, h.seq, h.iso)) break;
    last_key[best] = h.key;
    advance(best);
  }
  producers.Stop();
  for (size_t k = 0; k < types.size(); ++k) (*reads)[k] = std::move(producers.read(k));
}

namespace {

// The merge of logs by their heads' keys: load(k, i, iso) gives record i of
// log k, lent until its next call for k, with its ISO text in *iso; null past
// the log's end.
template <typename Load>
void MergeLogs(const std::vector<int>& types, bool timeline, Load load, const MergedVisit& emit) {
  struct Head {
    Record* record = nullptr;  // null past the log's end
    size_t at = 0;
    std::string iso;
    int64_t key = 0, last_key = 0;
  };
  std::vector<Head> heads(types.size());
  auto next = [&](size_t k) {
    Head& h = heads[k];
    h.record = load(k, h.at, &h.iso);
    if (h.record != nullptr) h.key = KeyOf(types[k], h.iso, h.last_key, timeline);
  };
  for (size_t k = 0; k < heads.size(); ++k) next(k);
  for (;;) {
    size_t best = heads.size();
    for (size_t k = 0; k < heads.size(); ++k) {
      if (heads[k].record != nullptr && (best == heads.size() || heads[k].key < heads[best].key)) {
        best = k;
      }
    }
    if (best == heads.size()) break;
    Head& h = heads[best];
    if (!emit(*h.record, h.at + 1, h.iso)) break;
    h.last_key = h.key;
    ++h.at;
    next(best);
  }
}

}  // namespace

void MergeRecords(const std::vector<int>& types, std::vector<std::vector<Record>>& logs,
                  bool timeline, const MergedVisit& emit) {
  MergeLogs(
      types, timeline,
      [&logs](size_t k, size_t i, std::string* iso) -> Record* {
        if (i >= logs[k].size()) return nullptr;
        IsoOf(logs[k][i], iso);
        return &logs[k][i];
      },
      emit);
}

void PackedLog::Add(const Record& r, const std::string& iso) {
  Entry entry;
  entry.at = bytes_.size();
  entry.size = r.bytes.size();
  entry.value = r.value;
  entry.type = r.type;
  entry.year = r.year;
  entry.iso_size = iso.size();
  bytes_ += r.bytes;
  bytes_ += iso;
  entries_.push_back(entry);
}

void PackedLog::Clear() {
  bytes_.clear();
  entries_.clear();
}

void PackedLog::Release() {
  std::string().swap(bytes_);
  std::vector<Entry>().swap(entries_);
}

void PackedLog::Get(size_t i, Record* r, std::string* iso) const {
  const Entry& entry = entries_[i];
  r->type = entry.type;
  r->year = entry.year;
  r->value = entry.value;
  r->bytes.assign(bytes_, entry.at, entry.size);
  iso->assign(bytes_, entry.at + entry.size, entry.iso_size);
}

void MergePacked(const std::vector<int>& types, const std::vector<PackedLog>& logs, bool timeline,
                 const MergedVisit& emit) {
  std::vector<Record> records(types.size());
  MergeLogs(
      types, timeline,
      [&](size_t k, size_t i, std::string* iso) -> Record* {
        if (i >= logs[k].size()) return nullptr;
        logs[k].Get(i, &records[k], iso);
        return &records[k];
      },
      emit);
}

bool ReadMergedTails(Logs& logs, const std::string& guid, const std::vector<int>& types,
                     const MergeRule& rule, size_t keep, const MergedVisit& emit,
                     std::vector<LogRead>* reads, OffsetSample samples[], size_t* found) {
  // The library opens the session's folder as the GUID spells it, or as its
  // section does: only the first is walked here.
  const std::string folder = logs.SessionFolder(guid);
  if (!StateOf(folder).is_folder) return false;
  const bool keyed = rule.timeline && types.size() > 1;
  std::vector<LogTail> tails;
  std::vector<OffsetSample> sampled(types.size());
  for (size_t k = 0; k < types.size(); ++k) {
    bool last_block = types[k] == LOG_SYSTEM && rule.last_block;
    tails.push_back(
        FindTail(folder, types[k], last_block ? 1 : keep, rule.year, keyed, &sampled[k]));
    if (!tails.back().usable) return false;
  }
  reads->assign(types.size(), LogRead());
  std::vector<std::vector<Record>> kept(types.size());
  size_t before[LOG_DEBUG + 1] = {};  // per type, the records before those kept
  *found = 0;
  for (size_t k = 0; k < types.size(); ++k) {
    const int type = types[k];
    const LogTail& tail = tails[k];
    bool last_block = type == LOG_SYSTEM && rule.last_block;
    *found += static_cast<size_t>(last_block ? std::min<uint64_t>(tail.count, 1) : tail.count);
    if (tail.kept == 0) continue;
    // Only the bytes from the first record kept are played back (the system
    // log, replaced by every write, is read whole).
    LogCursor cursor;
    cursor.offset = type == LOG_SYSTEM ? 0 : tail.offset;
    LogRead& read = (*reads)[k];
    read = logs.ReadNew(guid, type, &cursor, rule.year);
    std::vector<Record>& records = read.records;
    if (last_block && records.size() > 1) records.erase(records.begin(), records.end() - 1);
    // A log written anew since its walk is read from its start.
    if (type != LOG_SYSTEM && !cursor.reset) before[type] = tail.count - tail.kept;
    kept[k] = std::move(records);
    records.clear();
  }
  for (size_t k = 0; k < types.size(); ++k) samples[types[k]] = sampled[k];
  MergeRecords(types, kept, rule.timeline, [&](Record& r, size_t seq, const std::string& iso) {
    return emit(r, before[r.type] + seq, iso);
  });
  return true;
}

std::optional<int64_t> SessionOffset(Logs& logs, const Session* session, const std::string& guid,
                                     const std::vector<int>& types, int64_t now,
                                     std::vector<LogRead>* reads) {
  reads->assign(types.size(), LogRead());
  std::vector<OffsetSample> samples(types.size());
  auto sample = [&](size_t k, ViewerWindow* window) {
    std::string iso;
    (*reads)[k] = logs.StreamLog(
        guid, types[k],
        [&](Record&& r) {
          IsoOf(r, &iso);
          if (!iso.empty()) samples[k].Add(r, iso);
        },
        window, session != nullptr ? StampYear(*session) : 0);
  };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < types.size(); ++k) {
    if (types[k] == LOG_CONSULT || types[k] == LOG_SYSTEM) continue;  // no clock times
    threads.emplace_back([&, k] {
      ViewerWindow window;
      if (window.ok()) {
        sample(k, &window);
      } else {
        (*reads)[k].error = "cannot create a viewer window";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<Record> kept;
  for (OffsetSample& s : samples) {
    for (Record& r : std::move(s).Records()) kept.push_back(std::move(r));
  }
  return RecorderOffset(session, kept, now);
}

}  // namespace vqlog::cli
