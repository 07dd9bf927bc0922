#include "picture_files/netpbm_header.h"

#include <algorithm>

namespace rankpic {

namespace {

bool is_whitespace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr int kEnd = -1;

// Hands out the header's bytes one at a time, kEnd past the last.
struct HeaderBytes {
  std::span<const std::uint8_t> bytes;
  std::size_t taken = 0;

  int next() { return taken < bytes.size() ? bytes[taken++] : kEnd; }

  void skip_comment(int& c) {
    while (c != '\n' && c != '\r' && c != kEnd) c = next();
  }

  // A decimal number after whitespace and comments, ended by one whitespace
  // byte or by a comment, which then counts as that byte. Returns -1 if there
  // is none or it has more than nine digits.
  long number() {
    int c = next();
    for (;;) {
      if (c == '#') {
        skip_comment(c);
      } else if (is_whitespace(c)) {
        c = next();
      } else {
        break;
      }
    }
    if (c < '0' || c > '9') return -1;
    long value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 999'999'999) return -1;
      c = next();
    }
    if (c == '#') skip_comment(c);
    return is_whitespace(c) ? value : -1;
  }
};

}  // namespace

NetpbmHeaderFault parse_netpbm_header(std::span<const std::uint8_t> bytes, std::string_view kinds,
                                      NetpbmHeader& header) {
  HeaderBytes in{bytes.first(std::min(bytes.size(), kMaxNetpbmHeaderBytes))};
  const int p = in.next();
  const int kind = in.next();
  if (p != 'P' || kind == kEnd || kinds.find(char(kind)) == std::string_view::npos) {
    return NetpbmHeaderFault::not_netpbm;
  }
  header.kind = char(kind);
  // The magic number is a token of its own: "P6640" is no picture.
  int after = in.next();
  if (!is_whitespace(after) && after != '#') return NetpbmHeaderFault::damaged;
  if (after == '#') in.skip_comment(after);
  header.width = in.number();
  header.height = in.number();
  header.max_value = in.number();
  if (header.width < 0 || header.height < 0 || header.max_value < 0) {
    return in.taken == kMaxNetpbmHeaderBytes ? NetpbmHeaderFault::too_long : NetpbmHeaderFault::damaged;
  }
  header.length = in.taken;
  return NetpbmHeaderFault::none;
}

}  // namespace rankpic
