// The profile (INI) engine: our own implementation of the five Windows
// private-profile functions, used by both builds.
//
// Each function behaves as its Windows namesake does for the same arguments:
// the same results, the same bytes in the caller's buffer and the same bytes
// in the file (CRLF line ends, case-insensitive names, in-place edits). The
// engine writes what it is given, raw: keeping CR and LF out of names and
// values is the caller's job. Null pointers stand for the Windows NULL.
#ifndef DEVEZIVA_PLATFORM_PROFILE_PROFILE_H_
#define DEVEZIVA_PLATFORM_PROFILE_PROFILE_H_

#include <cstdint>
#include <string>

namespace vqlog::profile {

// GetPrivateProfileIntA: the key's value read as an integer (decimal, or with
// a lower-case 0x/0o/0b prefix; only the first 29 characters count; wrapping
// modulo 2^32). default_value when the file, section or key is missing, or
// the value is empty.
uint32_t GetInt(const char* section, const char* key, int32_t default_value,
                const std::string& path);

// GetPrivateProfileStringA: copies the value (or, for a null section, the
// section names; for a null key, the key names) into buffer of size bytes.
// Returns the number of characters copied, without the final zero.
uint32_t GetString(const char* section, const char* key,
                   const char* default_value, char* buffer, uint32_t size,
                   const std::string& path);

// GetPrivateProfileSectionNamesA: every section name followed by a zero byte,
// then one more zero byte. Returns the characters written without the last.
uint32_t GetSectionNames(char* buffer, uint32_t size, const std::string& path);

// WritePrivateProfileStringA: sets key to value; a null value deletes the
// key, a null key deletes the section. True on success.
bool WriteString(const char* section, const char* key, const char* value,
                 const std::string& path);

// WritePrivateProfileSectionA: with a null key list, deletes the section;
// with a list of "key=value" texts ended by an empty one, replaces the
// section's entries right after its header, keeping its comments and blank
// lines, or appends the section when it is missing. True on success.
bool WriteSection(const char* section, const char* keys,
                  const std::string& path);

}  // namespace vqlog::profile

#endif  // DEVEZIVA_PLATFORM_PROFILE_PROFILE_H_
