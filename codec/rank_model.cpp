#include "codec/rank_model.h"

#include <bit>

namespace rankpic {

namespace {

struct RankCode {
  std::uint64_t bits;
  int length;
};

constexpr std::array<RankCode, kMaxSymbols + 1> make_rank_codes() {
  std::array<RankCode, kMaxSymbols + 1> codes{};
  for (int rank = 0; rank <= kMaxSymbols; ++rank) {
    const int continue_groups = rank / 3;
    const std::uint64_t ones = (std::uint64_t{1} << (2 * continue_groups)) - 1;
    codes[rank] = {(ones << 2) | std::uint64_t(rank % 3), rank_code_bits(rank)};
  }
  return codes;
}

constexpr auto kRankCodes = make_rank_codes();
static_assert(kRankCodes[4].bits == 0b1101 && kRankCodes[4].length == 4);
static_assert(kRankCodes[63].length == 44 && kLongestRankCodeBits == 44);

// Codes longer than one put_bits call takes (ranks 48 and up) go in two parts.
void put_rank_code(BitStream& stream, int rank) {
  const RankCode code = kRankCodes[rank];
  if (code.length > 32) {
    put_bits(stream, code.bits >> 32, code.length - 32);
    put_bits(stream, code.bits & 0xFFFF'FFFF, 32);
  } else {
    put_bits(stream, code.bits, code.length);
  }
}

// A damaged-looking code that lies partly past the end of the input is a
// truncated stream, whatever the zero bits read in its place made of it.
Status stream_error(const BitStream& stream, Status status) {
  return read_past_end(stream) ? Status::stream_ends_early : status;
}

}  // namespace

void model_reset(RankModel& model) {
  model.counts.fill(0);
  model.known_symbols = 0;
}

void model_add_symbol(RankModel& model, int symbol) {
  model.symbol_at[model.known_symbols] = symbol;
  model.rank_of[symbol] = model.known_symbols;
  ++model.known_symbols;
}

void encode_symbol(RankModel& model, BitStream& stream, int symbol) {
  const bool is_new = model.counts[symbol] == 0;
  if (is_new) model_add_symbol(model, symbol);
  put_rank_code(stream, model.rank_of[symbol]);
  if (is_new) put_bits(stream, std::uint64_t(symbol >> 3), kLiteralBits);
  model_bump(model, symbol);
}

Status decode_symbol(RankModel& model, BitStream& stream, int& symbol) {
  if (stream.bit_count < kLongestRankCodeBits) refill_bits(stream);
  // Marks the first bit of every 2-bit group that is not "11"; the leading
  // zeros then count the continue groups in one step.
  const std::uint64_t bits = stream.bit_buffer;
  const std::uint64_t group_ends = ~(bits & (bits << 1)) & 0xAAAA'AAAA'AAAA'AAAAull;
  const int continue_groups = std::countl_zero(group_ends) >> 1;
  if (continue_groups > kMaxContinueGroups) {
    skip_bits(stream, kLongestRankCodeBits);
    return stream_error(stream, Status::rank_past_list);
  }
  const int code_bits = 2 * (continue_groups + 1);
  const int rank = 3 * continue_groups + int((bits >> (64 - code_bits)) & 3);
  skip_bits(stream, code_bits);

  if (rank >= model.known_symbols) {
    if (rank > model.known_symbols) return stream_error(stream, Status::rank_past_list);
    const int added = int(get_bits(stream, kLiteralBits)) << 3;
    if (model.counts[added] != 0) return stream_error(stream, Status::escape_of_listed_symbol);
    model_add_symbol(model, added);
  }
  symbol = model.symbol_at[rank];
  model_bump(model, symbol);
  return Status::ok;
}

}  // namespace rankpic
