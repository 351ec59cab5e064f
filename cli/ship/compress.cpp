#include "ship/compress.h"

#include <zlib.h>

#include <stdexcept>

namespace vqlog::cli {

std::string Gzip(const std::string& bytes) {
  z_stream stream = {};
  // 15 + 16: the gzip wrapper; level 1 is the fastest, close to the best
  // ratio for rows that repeat their field names.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  size_t size = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not compress a batch");
  out.resize(size);
  return out;
}

}  // namespace vqlog::cli
