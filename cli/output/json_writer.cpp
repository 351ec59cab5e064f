#include "output/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vqlog::cli {
namespace {

// Lines go out in writes of about this size: few system calls per session.
constexpr size_t kFlushAt = 1 << 20;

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
// control, quote or backslash; eight at a time. In a word with one, the
// lowest flagged byte is the first such (a borrow only runs upwards from a
// byte that is one): the words are read little-endian, as on every target.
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
    if ((special & kHighs) != 0) {
      return i + static_cast<size_t>(__builtin_ctzll(special & kHighs) / 8) - at;
    }
  }
  for (; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
  }
  return i - at;
}

// The escaped text, without quotes, written from at on: room for six bytes
// of each byte of text (an escape such as \u001f is the longest). Returns
// the end.
char* EscapeInto(std::string_view text, char* at) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    size_t plain = PlainRun(text, i);
    std::memcpy(at, text.data() + i, plain);
    at += plain;
    i += plain;
    if (i >= text.size()) break;
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      size_t bad = 0;
      size_t length = SequenceAt(text, i, &bad);
      if (length != 0) {
        std::memcpy(at, text.data() + i, length);
        at += length;
        i += length;
      } else {
        std::memcpy(at, "\xEF\xBF\xBD", 3);
        at += 3;
        i += bad;
      }
      continue;
    }
    char short_escape = 0;
    switch (byte) {
      case '"':
        short_escape = '"';
        break;
      case '\\':
        short_escape = '\\';
        break;
      case '\b':
        short_escape = 'b';
        break;
      case '\f':
        short_escape = 'f';
        break;
      case '\n':
        short_escape = 'n';
        break;
      case '\r':
        short_escape = 'r';
        break;
      case '\t':
        short_escape = 't';
        break;
      default:
        break;
    }
    if (short_escape != 0) {
      at[0] = '\\';
      at[1] = short_escape;
      at += 2;
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      std::memcpy(at, escape, sizeof escape);
      at += sizeof escape;
    }
    ++i;
  }
  return at;
}

// A text is escaped in pieces of at most this many bytes: the room it needs
// stays small whatever the text (a large system block).
constexpr size_t kPiece = 1 << 16;

// The length of text's first piece: at most kPiece bytes, cut where no UTF-8
// sequence is (the byte after the cut is no continuation byte, or no lead
// byte lies close enough before it to begin a sequence that holds it), so
// that each piece is escaped as it is within the whole.
size_t PieceOf(std::string_view text) {
  if (text.size() <= kPiece) return text.size();
  auto continuation = [&text](size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  for (size_t cut = kPiece; cut > kPiece - 4; --cut) {
    if (!continuation(cut)) return cut;
  }
  return kPiece;
}

}  // namespace

void AppendJsonString(std::string_view text, std::string* out) {
  thread_local std::string escaped;
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    std::string_view piece = text.substr(i, PieceOf(text.substr(i)));
    if (escaped.size() < 6 * piece.size()) escaped.resize(6 * piece.size());
    out->append(escaped.data(),
                static_cast<size_t>(EscapeInto(piece, escaped.data()) - escaped.data()));
    i += piece.size();
  }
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

char* JsonWriter::Grow(size_t most) {
  line_.resize(std::max({2 * line_.size(), used_ + most, size_t{256}}));
  return line_.data() + used_;
}

void JsonWriter::Put(std::string_view bytes) {
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  used_ += bytes.size();
}

void JsonWriter::Begin() {
  used_ = 0;
  Put("{");
  first_ = true;
}

void JsonWriter::End() {
  Put("}\n");
  buffer_->append(line_.data(), used_);
  used_ = 0;
  if (out_ != nullptr && buffer_->size() >= kFlushAt) Flush();
}

void JsonWriter::Name(std::string_view name) {
  char* at = Room(name.size() + 4);
  if (!first_) *at++ = ',';
  first_ = false;
  *at++ = '"';
  std::memcpy(at, name.data(), name.size());
  at += name.size();
  *at++ = '"';
  *at++ = ':';
  used_ = static_cast<size_t>(at - line_.data());
}

void JsonWriter::Field(std::string_view name, std::string_view text) {
  Name(name);
  Put("\"");
  for (size_t i = 0; i < text.size();) {
    std::string_view piece = text.substr(i, PieceOf(text.substr(i)));
    if (i > 0) {
      // A large text: the line so far goes to the buffer, so that the room
      // is that of one piece.
      buffer_->append(line_.data(), used_);
      used_ = 0;
    }
    char* at = Room(6 * piece.size());
    used_ = static_cast<size_t>(EscapeInto(piece, at) - line_.data());
    i += piece.size();
  }
  Put("\"");
}

void JsonWriter::Field(std::string_view name, int64_t number) {
  Name(name);
  char* at = Room(24);
  used_ = static_cast<size_t>(std::to_chars(at, at + 24, number).ptr - line_.data());
}

void JsonWriter::Field(std::string_view name, uint64_t number) {
  Name(name);
  char* at = Room(24);
  used_ = static_cast<size_t>(std::to_chars(at, at + 24, number).ptr - line_.data());
}

void JsonWriter::Field(std::string_view name, bool value) {
  Name(name);
  Put(value ? "true" : "false");
}

void JsonWriter::Field(std::string_view name, std::nullptr_t) {
  Name(name);
  Put("null");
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
