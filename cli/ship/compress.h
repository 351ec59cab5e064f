// Request bodies compressed for ClickHouse's HTTP interface, which takes a
// body with "Content-Encoding: gzip".
#ifndef DEVEZIVA_CLI_SHIP_COMPRESS_H_
#define DEVEZIVA_CLI_SHIP_COMPRESS_H_

#include <string>

namespace vqlog::cli {

// bytes as one gzip member (RFC 1952) at a fast level: the rows are text
// that compresses well, and the time goes to the network instead.
// Throws std::runtime_error when zlib fails (out of memory).
std::string Gzip(const std::string& bytes);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_COMPRESS_H_
