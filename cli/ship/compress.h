// Request bodies compressed for ClickHouse's HTTP interface, which takes a
// body with "Content-Encoding: gzip".
#ifndef DEVEZIVA_CLI_SHIP_COMPRESS_H_
#define DEVEZIVA_CLI_SHIP_COMPRESS_H_

#include <memory>
#include <string>

struct z_stream_s;

namespace vqlog::cli {

// Compresses one body after another with one zlib stream and one output
// buffer, so that a batch costs no fresh allocation of either.
class Gzipper {
 public:
  Gzipper();
  ~Gzipper();
  Gzipper(const Gzipper&) = delete;
  Gzipper& operator=(const Gzipper&) = delete;

  // bytes as one gzip member (RFC 1952) at the fastest level, which comes
  // close to the best for rows that repeat their field names. The result
  // lives until the next call. Throws std::runtime_error when zlib fails.
  const std::string& Compress(const std::string& bytes);

 private:
  std::unique_ptr<z_stream_s> stream_;
  std::string out_;
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_COMPRESS_H_
