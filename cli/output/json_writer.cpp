#include "output/json_writer.h"

#include <charconv>
#include <cstring>

namespace vqlog::cli {
namespace {

constexpr size_t kFlushAt = 1 << 16;

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts
// there; *bad is then how many bytes one U+FFFD stands for: the lead byte
// alone, or the beginning of a sequence that the next byte breaks off.
size_t SequenceAt(std::string_view text, size_t at, size_t* bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      *bad = i;
      return 0;
    }
    unsigned char next = byte(at + i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

// The number of bytes from at on that need nothing: ASCII that is no
// control, quote or backslash; eight at a time.
size_t PlainRun(std::string_view text, size_t at) {
  size_t i = at;
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    uint64_t control = (word - kOnes * 0x20) & ~word;  // a byte below 0x20
    uint64_t quote = word ^ (kOnes * '"');
    uint64_t backslash = word ^ (kOnes * '\\');
    uint64_t special = control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                       word;  // or a byte from 0x80
    if ((special & kHighs) != 0) break;
  }
  for (; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
  }
  return i - at;
}

}  // namespace

void AppendJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t plain = 0;  // the start of the run not yet appended
  for (size_t i = 0; i < text.size();) {
    i += PlainRun(text, i);
    if (i >= text.size()) break;
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      size_t bad = 0;
      size_t length = SequenceAt(text, i, &bad);
      if (length != 0) {
        i += length;
        continue;
      }
      out->append(text.data() + plain, i - plain);
      out->append("\xEF\xBF\xBD");
      i += bad;
      plain = i;
      continue;
    }
    out->append(text.data() + plain, i - plain);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out->append(escape, sizeof escape);
      }
    }
    ++i;
    plain = i;
  }
  out->append(text.data() + plain, text.size() - plain);
  out->push_back('"');
}

void AppendNumber(int64_t number, std::string* out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out->append(digits, static_cast<size_t>(end - digits));
}

void AppendNumber(uint64_t number, std::string* out) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out->append(digits, static_cast<size_t>(end - digits));
}

void JsonWriter::Begin() {
  buffer_->push_back('{');
  first_ = true;
}

void JsonWriter::End() {
  buffer_->append("}\n");
  if (out_ != nullptr && buffer_->size() >= kFlushAt) Flush();
}

void JsonWriter::Name(std::string_view name) {
  std::string& out = *buffer_;
  if (!first_) out.push_back(',');
  first_ = false;
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void JsonWriter::Field(std::string_view name, std::string_view text) {
  Name(name);
  AppendJsonString(text, buffer_);
}

void JsonWriter::Field(std::string_view name, int64_t number) {
  Name(name);
  AppendNumber(number, buffer_);
}

void JsonWriter::Field(std::string_view name, uint64_t number) {
  Name(name);
  AppendNumber(number, buffer_);
}

void JsonWriter::Field(std::string_view name, bool value) {
  Name(name);
  buffer_->append(value ? "true" : "false");
}

void JsonWriter::Field(std::string_view name, std::nullptr_t) {
  Name(name);
  buffer_->append("null");
}

void JsonWriter::TextOrNull(std::string_view name, std::string_view text) {
  if (text.empty()) {
    Field(name, nullptr);
  } else {
    Field(name, text);
  }
}

void JsonWriter::NumberOrNull(std::string_view name, std::optional<int64_t> number) {
  if (number) {
    Field(name, *number);
  } else {
    Field(name, nullptr);
  }
}

std::string JsonWriter::Take() {
  std::string text;
  text.swap(*buffer_);
  return text;
}

bool JsonWriter::Flush() {
  if (out_ == nullptr || buffer_->empty()) return !failed_;
  if (std::fwrite(buffer_->data(), 1, buffer_->size(), out_) != buffer_->size()) failed_ = true;
  buffer_->clear();
  return !failed_;
}

}  // namespace vqlog::cli
