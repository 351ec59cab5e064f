// A long text packed into a page: deflated (raw, RFC 1951, which a browser's
// DecompressionStream("deflate-raw") inflates) and written as base64, which
// may stand in a <script> element as it is. Packed a piece at a time, so
// that the text is never held whole.
#ifndef DEVEZIVA_CLI_PACKED_TEXT_H_
#define DEVEZIVA_CLI_PACKED_TEXT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace vqlog::cli {

class PackedText {
 public:
  // out gets the base64 text as it is made.
  explicit PackedText(std::function<void(std::string_view)> out);
  ~PackedText();
  PackedText(const PackedText&) = delete;
  PackedText& operator=(const PackedText&) = delete;

  // Throws std::runtime_error when zlib fails.
  void Add(std::string_view bytes);
  // Ends the text; call once, after the last Add.
  void Finish();

 private:
  void Deflate(std::string_view bytes, int flush);
  void Encode(const unsigned char* bytes, size_t n);

  std::function<void(std::string_view)> out_;
  std::unique_ptr<z_stream_s> stream_;
  std::string carry_;  // deflated bytes not yet a whole group of three
  std::string text_;   // base64 made, given to out_ a buffer at a time
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_PACKED_TEXT_H_
