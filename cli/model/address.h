// Agent addresses compared as addresses: IPv4 and IPv6 in any of their
// spellings, and ranges of either family in CIDR notation.
#ifndef DEVEZIVA_CLI_MODEL_ADDRESS_H_
#define DEVEZIVA_CLI_MODEL_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace vqlog::cli {

struct Address {
  std::array<uint8_t, 16> bytes = {};  // IPv4 in the first four
  bool v6 = false;
};

// An IPv4 address in dotted decimal, or an IPv6 address in any form that
// inet_pton takes (leading zeros, "::", a dotted IPv4 tail) and optionally a
// zone ("%eth0", ignored) or brackets. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is that IPv4 address. False for any other text.
bool ParseAddress(std::string_view text, Address* address);

// A range: an address with "/bits" (at most 32 for IPv4, 128 for IPv6), or
// without, the address alone.
struct AddressRange {
  Address base;
  int bits = 0;
};
bool ParseAddressRange(std::string_view text, AddressRange* range);

// Whether address lies in range: the same family and the same first bits.
bool InRange(const Address& address, const AddressRange& range);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_ADDRESS_H_
