// The password in a password file as Notepad, PowerShell and editors save it.
#include "ship/password_file.h"

#include <gtest/gtest.h>

#include <string>

namespace vqlog::cli {
namespace {

TEST(PasswordFileTest, ByteOrderMarksAndUtf16AreReadAsSuch) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    const char* password;  // nullptr: refused
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\r\nsecond line\r\n", "s3cret"},
      {"", ""},
      {"\xEF\xBB\xBFs3cret\r\n", "s3cret"},                          // Notepad, Out-File utf8
      {"\xEF\xBB\xBF" "P\xC3\xA4ss\n", "P\xC3\xA4ss"},                // UTF-8 with a BOM
      {"\xFF\xFEs\0" "3\0c\0r\0e\0t\0\r\0\n\0"s, "s3cret"},          // PowerShell 5.1's >
      {"\xFF\xFEP\0\xE4\0s\0s\0"s, "P\xC3\xA4ss"},                    // UTF-16LE beyond ASCII
      {"\xFE\xFF\0P\0\xE4\0s\0s\0\n"s, "P\xC3\xA4ss"},                // UTF-16BE
      {"\xFF\xFE\x3D\xD8\x11\xDDx\0"s, "\xF0\x9F\x94\x91x"},          // a surrogate pair
      {"\xFF\xFEs\0" "3"s, nullptr},                                  // an odd byte
      {"\xFF\xFE\x3D\xD8x\0"s, nullptr},                              // a lone surrogate
  };
  for (const auto& c : cases) {
    std::string password = "left", error;
    bool ok = PasswordOfFile(c.bytes, &password, &error);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    if (c.password == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(password, "");
      EXPECT_NE(error.find("UTF-16"), std::string::npos) << error;
    } else {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(password, c.password);
    }
  }
}

}  // namespace
}  // namespace vqlog::cli
