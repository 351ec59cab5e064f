#include "report/report_state.h"

#include <algorithm>
#include <cstring>

#include "model/logs.h"
#include "output/html.h"

namespace vqlog::cli {
namespace {

// The file: this line, then per session a line
// "S <guid> <stamp> <records> <files> <texts> <transfers> <errors>" of the
// byte counts of its fields, followed by those fields' bytes and a line end;
// last "I <count>", the index page's stamp and a line end. A file that does
// not end so is taken as no state.
constexpr char kHead[] = "vqlog report state 1\n";

// Reads a state file from its start, knowing where it is.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}

  bool Rewind() {
    at_ = 0;
    return SeekFile(file_, 0);
  }

  // The next line, without its end; false at the end or past 200 bytes.
  bool Line(std::string* line) {
    line->clear();
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      ++at_;
      if (c == '\n') return true;
      if (line->size() == 200) return false;
      line->push_back(static_cast<char>(c));
    }
    return false;
  }

  bool Bytes(size_t n, std::string* out) {
    out->resize(n);
    if (n > 0 && std::fread(out->data(), 1, n, file_) != n) return false;
    at_ += static_cast<int64_t>(n);
    return true;
  }

  bool Skip(size_t n) {
    at_ += static_cast<int64_t>(n);
    return SeekFile(file_, at_);
  }

  bool Seek(int64_t at) {
    at_ = at;
    return SeekFile(file_, at);
  }

  int64_t at() const { return at_; }

 private:
  std::FILE* file_;
  int64_t at_ = 0;
};

// The numbers of a line "<letter> n n ...", as many as numbers holds.
bool Numbers(const std::string& line, char letter, std::vector<uint64_t>* numbers) {
  if (line.size() < 2 || line[0] != letter || line[1] != ' ') return false;
  size_t at = 1;
  for (uint64_t& n : *numbers) {
    if (at >= line.size() || line[at] != ' ') return false;
    ++at;
    size_t digits = 0;
    n = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 15; ++at, ++digits) {
      n = n * 10 + static_cast<uint64_t>(line[at] - '0');
    }
    if (digits == 0) return false;
  }
  return at == line.size();
}

// One session's header and its guid and stamp; the reader then stands at
// its texts. lengths gets the three pieces' byte counts.
bool ReadHeader(Reader& reader, const std::string& line, SessionPart* part, size_t lengths[3]) {
  std::vector<uint64_t> n(7);
  if (!Numbers(line, 'S', &n)) return false;
  part->records = n[2];
  part->files = n[3];
  for (int i = 0; i < 3; ++i) lengths[i] = n[4 + i];
  return reader.Bytes(n[0], &part->guid) && reader.Bytes(n[1], &part->stamp);
}

// The pieces of a session after its header, those named filled, the rest
// passed over and cleared.
bool ReadPieces(Reader& reader, int pieces, const size_t lengths[3], SessionPart* part) {
  std::string* fields[] = {&part->texts, &part->transfers, &part->errors};
  const int kinds[] = {kTexts, kTransfers, kErrors};
  for (int i = 0; i < 3; ++i) {
    fields[i]->clear();
    if ((pieces & kinds[i]) != 0 ? !reader.Bytes(lengths[i], fields[i]) : !reader.Skip(lengths[i])) {
      return false;
    }
  }
  std::string end;
  return reader.Bytes(1, &end) && end == "\n";
}

void Put(std::FILE* file, const std::string& bytes, const std::string& name) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    throw Failure(kExitError, "cannot write " + name);
  }
}

}  // namespace

StateWriter::StateWriter(OwnFolder& folder) : folder_(folder) {
  std::string error;
  file_ = folder_.Create(&name_, &error);
  if (file_ == nullptr) throw Failure(kExitError, error);
  Put(file_, kHead, folder_.path());
}

StateWriter::~StateWriter() {
  if (file_ != nullptr) {
    std::fclose(file_);
    folder_.Remove(name_);
  }
}

void StateWriter::Add(const SessionPart& part) {
  const std::string line = "S " + std::to_string(part.guid.size()) + " " +
                     std::to_string(part.stamp.size()) + " " + std::to_string(part.records) + " " +
                     std::to_string(part.files) + " " + std::to_string(part.texts.size()) + " " +
                     std::to_string(part.transfers.size()) + " " +
                     std::to_string(part.errors.size()) + "\n";
  for (const std::string* bytes :
       {&line, &part.guid, &part.stamp, &part.texts, &part.transfers, &part.errors}) {
    Put(file_, *bytes, folder_.path());
  }
  Put(file_, "\n", folder_.path());
}

void StateWriter::Rewind() {
  if (std::fflush(file_) != 0) throw Failure(kExitError, "cannot write in " + folder_.path());
  read_at_ = static_cast<int64_t>(std::strlen(kHead));
}

bool StateWriter::Next(int pieces, SessionPart* part) {
  Reader reader(file_);
  std::string line;
  if (!reader.Seek(read_at_)) throw Failure(kExitError, "cannot read back " + folder_.path());
  if (!reader.Line(&line) && line.empty()) return false;
  size_t lengths[3];
  if (!ReadHeader(reader, line, part, lengths) || !ReadPieces(reader, pieces, lengths, part)) {
    throw Failure(kExitError, "cannot read back " + folder_.path());
  }
  read_at_ = reader.at();
  return true;
}

void StateWriter::Keep(const std::string& index_stamp) {
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
    throw Failure(kExitError, "cannot write in " + folder_.path());
  }
  Put(file_, "I " + std::to_string(index_stamp.size()) + "\n" + index_stamp + "\n", folder_.path());
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  std::string error;
  if (!closed || !folder_.Rename(name_, kReportStateName, &error)) {
    folder_.Remove(name_);
    throw Failure(kExitError, closed ? error : "cannot write in " + folder_.path());
  }
}

EarlierState::EarlierState(OwnFolder& folder) {
  file_ = folder.OpenToRead(kReportStateName);
  if (file_ == nullptr) return;
  Reader reader(file_);
  std::string line;
  bool whole = false;
  if (reader.Line(&line) && line + "\n" == kHead) {
    while (reader.Line(&line)) {
      std::vector<uint64_t> n(1);
      if (Numbers(line, 'I', &n)) {
        whole = reader.Bytes(n[0], &index_stamp_) && reader.Line(&line) && line.empty();
        break;
      }
      int64_t offset = reader.at() - static_cast<int64_t>(line.size()) - 1;
      SessionPart part;
      size_t lengths[3];
      if (!ReadHeader(reader, line, &part, lengths) ||
          !reader.Skip(lengths[0] + lengths[1] + lengths[2]) || !reader.Bytes(1, &line) ||
          line != "\n") {
        break;
      }
      places_.push_back({Fnv1a(part.guid), Fnv1a(part.stamp), offset});
    }
  }
  std::sort(places_.begin(), places_.end());
  if (!whole) {
    places_.clear();
    index_stamp_.clear();
  }
}

EarlierState::~EarlierState() {
  if (file_ != nullptr) std::fclose(file_);
}

bool EarlierState::Find(const std::string& guid, const std::string& stamp, SessionPart* part) {
  if (stamp.empty()) return false;
  Place key;
  key.guid = Fnv1a(guid);
  uint64_t stamp_hash = Fnv1a(stamp);
  for (auto it = std::lower_bound(places_.begin(), places_.end(), key);
       it != places_.end() && it->guid == key.guid; ++it) {
    if (it->stamp != stamp_hash) continue;
    Reader reader(file_);
    std::string line;
    size_t lengths[3];
    if (reader.Seek(it->offset) && reader.Line(&line) && ReadHeader(reader, line, part, lengths) &&
        part->guid == guid && part->stamp == stamp &&
        ReadPieces(reader, kTexts | kTransfers | kErrors, lengths, part)) {
      return true;
    }
  }
  return false;
}

}  // namespace vqlog::cli
