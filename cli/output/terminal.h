// How vqlog's output meets a terminal: through a pager and in colour when
// standard output is one, plain when it is piped or redirected.
#ifndef DEVEZIVA_CLI_TERMINAL_H_
#define DEVEZIVA_CLI_TERMINAL_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace vqlog::cli {

enum class ColorMode { kAuto, kAlways, kNever };

// "auto", "always" or "never". False for any other text.
bool ParseColorMode(const std::string& text, ColorMode* mode);

// Where a command writes: a pager ($PAGER, else "less -FRX"; none when
// $PAGER is empty or "cat") when paging is asked for and standard output is
// a terminal, else standard output itself.
class Output {
 public:
  // Decides colour (kAuto: standard output is a terminal, NO_COLOR is unset
  // or empty and TERM is not "dumb") and the table width, then starts the
  // pager if page.
  Output(bool page, ColorMode color);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::FILE* stream() const { return stream_; }

  // Flushes, waits for the pager, and returns code, or 1 with one line on
  // standard error when the output could not be written.
  int Finish(int code);

 private:
  std::FILE* stream_ = stdout;
  bool paged_ = false;
};

// Whether output is in colour, as Output decided; false before.
bool ColorOn();

// The width of the terminal that standard output is, 0 when it is none.
size_t OutputWidth();

// text in an SGR style ("1" bold, "32" green, ...) when colour is on, else
// text as it is.
std::string Paint(const char* style, std::string_view text);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_TERMINAL_H_
