// The password in a password file as the usual editors and shells save it:
// UTF-8 with or without a byte order mark (Notepad, PowerShell's
// Out-File -Encoding utf8), UTF-16 with one (PowerShell 5.1's ">").
#ifndef DEVEZIVA_CLI_SHIP_PASSWORD_FILE_H_
#define DEVEZIVA_CLI_SHIP_PASSWORD_FILE_H_

#include <string>
#include <string_view>

namespace vqlog::cli {

// The first line of the file's bytes as UTF-8, without its line end. False,
// with *error, for UTF-16 that holds no whole text.
bool PasswordOfFile(std::string_view bytes, std::string* password, std::string* error);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_PASSWORD_FILE_H_
