// JSON Lines written straight into one buffer: each text escaped in place,
// numbers written without printf, no document built per line. The bytes are
// those of nlohmann's compact dump with invalid UTF-8 replaced, field for
// field in the order they are written.
#ifndef DEVEZIVA_CLI_OUTPUT_JSON_WRITER_H_
#define DEVEZIVA_CLI_OUTPUT_JSON_WRITER_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vqlog::cli {

class JsonWriter {
 public:
  // Lines go to out as the buffer fills, and at Flush; with no out they stay
  // in text() for the caller to take.
  explicit JsonWriter(std::FILE* out = nullptr) : out_(out), buffer_(&own_) {}
  // Lines are appended to *into, which the caller writes where it likes.
  explicit JsonWriter(std::string* into) : out_(nullptr), buffer_(into) {}
  ~JsonWriter() { Flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // "{" and "}" with a line feed after it.
  void Begin();
  void End();

  // One field: name is plain ASCII, written as it is; a text value is UTF-8.
  void Field(std::string_view name, std::string_view text);
  void Field(std::string_view name, const char* text) { Field(name, std::string_view(text)); }
  void Field(std::string_view name, const std::string& text) {
    Field(name, std::string_view(text));
  }
  void Field(std::string_view name, int64_t number);
  void Field(std::string_view name, uint64_t number);
  void Field(std::string_view name, int number) { Field(name, static_cast<int64_t>(number)); }
  void Field(std::string_view name, unsigned number) { Field(name, static_cast<uint64_t>(number)); }
  void Field(std::string_view name, bool value);
  void Field(std::string_view name, std::nullptr_t);
  // A text, or null when it is empty.
  void TextOrNull(std::string_view name, std::string_view text);
  // A number, or null when there is none.
  void NumberOrNull(std::string_view name, std::optional<int64_t> number);

  // The text written and not yet flushed; Take empties it.
  const std::string& text() const { return *buffer_; }
  std::string Take();
  // Writes the buffer to out. False once a write to out failed.
  bool Flush();
  // False once a write to out failed, the buffer left as it is.
  bool ok() const { return !failed_; }

 private:
  // The line being written, in line_'s first used_ bytes: each field is
  // written in place there and the whole line appended to the buffer at End.
  // Room makes room for most more bytes and returns where they go.
  char* Room(size_t most) {
    return used_ + most <= line_.size() ? line_.data() + used_ : Grow(most);
  }
  char* Grow(size_t most);
  void Put(std::string_view bytes);
  void Name(std::string_view name);

  std::FILE* out_;
  std::string own_;
  std::string* buffer_;
  std::string line_;
  size_t used_ = 0;
  bool first_ = true;
  bool failed_ = false;
};

// text as a JSON string, quotes included, appended to out: the escapes of
// nlohmann's dump, each invalid UTF-8 sequence as U+FFFD.
void AppendJsonString(std::string_view text, std::string* out);

// A number in decimal, appended to out.
void AppendNumber(int64_t number, std::string* out);
void AppendNumber(uint64_t number, std::string* out);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_OUTPUT_JSON_WRITER_H_
