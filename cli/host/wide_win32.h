// UTF-8 and UTF-16 for the Windows host: vqlog's text is UTF-8, the wide API
// takes UTF-16.
#ifndef DEVEZIVA_CLI_HOST_WIDE_WIN32_H_
#define DEVEZIVA_CLI_HOST_WIDE_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace vqlog::cli {

// text decoded from code_page; with strict, "" for bytes that are no text of
// it.
std::wstring Widen(std::string_view text, UINT code_page, bool strict = false);

// UTF-8 of wide text.
std::string Utf8Of(std::wstring_view wide);

// A path as the wide API takes it: UTF-8, else (a spelling that the library
// gave) the ANSI code page.
std::wstring WidePath(const std::string& path);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_HOST_WIDE_WIN32_H_
