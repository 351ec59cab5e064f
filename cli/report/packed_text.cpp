/*
 * Bytes given to Add pass through Deflate, which empties zlib's output a 64 KiB buffer at a time
 * into Encode. Encode writes base64 for whole groups of three, keeps one or two spare bytes in
 * carry_ for its next call, and hands text_ to out_ once it holds 64 KiB. Finish ends the deflate
 * stream, pads the last group and hands over what remains.
 */
#include "report/packed_text.h"

#include <zlib.h>

#include <stdexcept>

namespace vqlog::cli {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

PackedText::PackedText(std::function<void(std::string_view)> out)
    : out_(std::move(out)), stream_(std::make_unique<z_stream_s>()) {
  *stream_ = {};
  // -15: raw deflate with a window of 32 KiB; level 1, the fastest, which
  // record texts that repeat from session to session pack well all the same.
  if (deflateInit2(stream_.get(), 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stream_.reset();
    throw std::runtime_error("zlib could not start");
  }
}

PackedText::~PackedText() {
  // Frees what zlib allocated inside the stream, which deleting the struct alone would not.
  if (stream_) deflateEnd(stream_.get());
}

void PackedText::Add(std::string_view bytes) { Deflate(bytes, Z_NO_FLUSH); }

void PackedText::Finish() {
  Deflate({}, Z_FINISH);
  const auto* rest = reinterpret_cast<const unsigned char*>(carry_.data());
  // One or two bytes can be left over. The single byte 0x4D becomes "TQ==": 77 >> 2 is 19, "T",
  // and its low two bits shifted by 4 are 16, "Q".
  if (!carry_.empty()) {
    unsigned a = rest[0], b = carry_.size() > 1 ? rest[1] : 0;
    text_ += kBase64[a >> 2];
    text_ += kBase64[((a & 3) << 4) | (b >> 4)];
    text_ += carry_.size() > 1 ? kBase64[(b & 15) << 2] : '=';
    text_ += '=';
    carry_.clear();
  }
  out_(text_);
  text_.clear();
}

void PackedText::Deflate(std::string_view bytes, int flush) {
  unsigned char buffer[1 << 16];
  z_stream_s& stream = *stream_;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  do {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = deflate(&stream, flush);
    // Only this result is an error. When the output exactly filled the buffer, the extra round may
    // return Z_BUF_ERROR, which just means there was nothing left to do.
    if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib could not pack a text");
    Encode(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

void PackedText::Encode(const unsigned char* bytes, size_t n) {
  size_t i = 0;
  // The group that the last call left open first.
  while (!carry_.empty() && carry_.size() < 3 && i < n) carry_ += static_cast<char>(bytes[i++]);
  auto group = [this](unsigned a, unsigned b, unsigned c) {
    text_ += kBase64[a >> 2];
    text_ += kBase64[((a & 3) << 4) | (b >> 4)];
    text_ += kBase64[((b & 15) << 2) | (c >> 6)];
    text_ += kBase64[c & 63];
  };
  if (carry_.size() == 3) {
    const auto* c = reinterpret_cast<const unsigned char*>(carry_.data());
    group(c[0], c[1], c[2]);
    carry_.clear();
  }
  for (; i + 3 <= n; i += 3) group(bytes[i], bytes[i + 1], bytes[i + 2]);
  // At most two bytes remain, and carry_ is empty whenever any do.
  for (; i < n; ++i) carry_ += static_cast<char>(bytes[i]);
  if (text_.size() >= (1 << 16)) {
    out_(text_);
    text_.clear();
  }
}

}  // namespace vqlog::cli
