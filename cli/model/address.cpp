/*
 * Turns address text into bytes and compares those, so that two spellings of one address are
 * equal. ParseAddress strips brackets and zone, then picks ParseV4 or ParseV6 by whether the text
 * has a colon. ParseAddressRange builds on it and adds a prefix length, which InRange compares bit
 * by bit. Each parser works on a local result and writes the caller's only on success.
 */
#include "model/address.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vqlog::cli {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of 1 to 3 digits (leading zeros too, never octal), at
// most max.
bool Decimal(std::string_view text, int max, int* value) {
  // Three digits at most also keep n below 1000, so it cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  *value = n;
  return true;
}

bool ParseV4(std::string_view text, uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    // The last part takes all that is left, so a fifth part such as the ".5" of "1.2.3.4.5"
    // reaches Decimal and fails there.
    size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    int value = 0;
    if (!Decimal(text.substr(0, dot), 255, &value)) return false;
    out[part] = static_cast<uint8_t>(value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

// The 16-bit groups of one side of "::": hex groups of 1 to 4 digits, the
// last perhaps a dotted IPv4 address (two groups) when tail_v4 allows it.
bool Groups(std::string_view text, bool tail_v4, std::vector<uint16_t>* groups) {
  // An empty side is valid: "::1" has no groups before the gap, and "::" has none on either side.
  if (text.empty()) return true;
  size_t at = 0;
  while (true) {
    size_t colon = text.find(':', at);
    std::string_view group = text.substr(at, colon == std::string_view::npos ? colon : colon - at);
    if (colon == std::string_view::npos && tail_v4 && group.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!ParseV4(group, v4)) return false;
      // Two bytes make one group, high byte first: 10.1 becomes 0x0A01.
      groups->push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    // An empty group means a stray colon, as at the end of "1:2:".
    if (group.empty() || group.size() > 4) return false;
    int value = 0;
    for (char c : group) {
      int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    groups->push_back(static_cast<uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    at = colon + 1;
  }
}

bool ParseV6(std::string_view text, uint8_t* out) {
  std::vector<uint16_t> head, tail;
  size_t gap = text.find("::");
  if (gap != std::string_view::npos) {
    // Searching from gap + 1 refuses ":::" as well as a second gap further on.
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    if (!Groups(text.substr(0, gap), false, &head) || !Groups(text.substr(gap + 2), true, &tail)) {
      return false;
    }
    // The gap must stand for at least one group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return false;
  } else {
    if (!Groups(text, true, &head) || head.size() != 8) return false;
  }
  std::vector<uint16_t> all = head;
  // Zeros fill the gap: "2001:db8::1" has two head groups and one tail group, so the head grows to
  // 7 and the tail makes it 8. Without a gap there are 8 already and nothing changes.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xFF);
  }
  return true;
}

}  // namespace

bool ParseAddress(std::string_view text, Address* address) {
  Address parsed;
  // Brackets go first, so that a zone inside them, as in "[fe80::1%eth0]", is still found below.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.find(':') == std::string_view::npos) {
    if (!ParseV4(text, parsed.bytes.data())) return false;
    *address = parsed;
    return true;
  }
  size_t zone = text.find('%');
  if (zone != std::string_view::npos) {
    // A "%" with no zone name after it is refused.
    if (zone + 1 == text.size()) return false;
    text = text.substr(0, zone);
  }
  if (!ParseV6(text, parsed.bytes.data())) return false;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped, kMapped + 12, parsed.bytes.begin())) {
    // v6 stays false here, which is what lets InRange compare a mapped address with plain IPv4
    // ranges.
    Address v4;
    std::copy(parsed.bytes.begin() + 12, parsed.bytes.end(), v4.bytes.begin());
    *address = v4;
    return true;
  }
  parsed.v6 = true;
  *address = parsed;
  return true;
}

bool ParseAddressRange(std::string_view text, AddressRange* range) {
  AddressRange parsed;
  size_t slash = text.find('/');
  if (!ParseAddress(text.substr(0, slash), &parsed.base)) return false;
  int family_bits = parsed.base.v6 ? 128 : 32;
  parsed.bits = family_bits;
  if (slash != std::string_view::npos) {
    std::string_view bits = text.substr(slash + 1);
    // "::ffff:10.0.0.0/104" names IPv4 addresses by their IPv6 form.
    bool mapped = !parsed.base.v6 && text.substr(0, slash).find(':') != std::string_view::npos;
    int value = 0;
    if (!Decimal(bits, mapped ? 128 : family_bits, &value)) return false;
    if (mapped) {
      // The first 96 bits are the mapped prefix, so a shorter range would reach beyond IPv4.
      // "/104" becomes 104 - 96 = 8 bits.
      if (value < 96) return false;
      value -= 96;
    }
    parsed.bits = value;
  }
  *range = parsed;
  return true;
}

bool InRange(const Address& address, const AddressRange& range) {
  if (address.v6 != range.base.v6) return false;
  int bits = range.bits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    // The last byte may count in part: for /20 the masks are 0xFF, 0xFF and 0xF0. Bits of the base
    // past the prefix are ignored, and /0 takes the whole family.
    uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((address.bytes[i] & mask) != (range.base.bytes[i] & mask)) return false;
  }
  return true;
}

}  // namespace vqlog::cli
