/*
 * Sets zlib up once and rewinds it for each body; a failed set-up leaves stream_ empty, which
 * Compress reports by throwing.
 */
#include "ship/compress.h"

#include <zlib.h>

#include <stdexcept>

namespace vqlog::cli {

Gzipper::Gzipper() : stream_(std::make_unique<z_stream_s>()) {
  *stream_ = {};
  // 15 + 16: a window of 32 KiB in the gzip wrapper.
  if (deflateInit2(stream_.get(), 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stream_.reset();
  }
}

Gzipper::~Gzipper() {
  if (stream_) deflateEnd(stream_.get());
}

const std::string& Gzipper::Compress(const std::string& bytes) {
  if (!stream_ || deflateReset(stream_.get()) != Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  z_stream_s& stream = *stream_;
  // deflateBound gives the worst case, so one deflate call with Z_FINISH can reach Z_STREAM_END.
  out_.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out_.data());
  stream.avail_out = static_cast<uInt>(out_.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("zlib could not compress a batch");
  }
  // deflateReset set total_out to zero, so it counts this body alone.
  out_.resize(stream.total_out);
  return out_;
}

}  // namespace vqlog::cli
