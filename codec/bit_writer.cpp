#include "codec/bit_writer.h"

namespace rankpic {

void flush_bits(BitWriter& writer) {
  while (writer.pending_count > 0) {
    writer.output[writer.position++] = static_cast<std::uint8_t>(writer.pending >> 56);
    writer.pending <<= 8;
    writer.pending_count -= 8;
  }
  writer.pending = 0;
  writer.pending_count = 0;
}

}  // namespace rankpic
