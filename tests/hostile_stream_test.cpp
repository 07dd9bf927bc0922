// Whole streams that are cut short, damaged or crafted: each is rejected with
// the error that names what is wrong, or decodes, and nothing else happens.
// (The symbol-level cases are in rank_code_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/picture_codec.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "rank_code_by_rule.h"
#include "test_pictures.h"

namespace rankpic {
namespace {

// The astronaut's stream and the picture it decodes to, made once.
struct Reference {
  std::vector<std::uint8_t> stream;
  std::unique_ptr<Planes> picture = test_support::blank_picture();
  std::size_t plane_end_bits[kPlaneCount] = {};  // where each plane's last symbol ends
};

const Reference& reference() {
  static const Reference r = [] {
    Reference r;
    auto buffer = test_support::photograph("astronaut");
    r.stream = test_support::compress(*buffer);
    *r.picture = *buffer;
    SymbolList model;
    BitReader reader = bit_reader(r.stream.data(), r.stream.size());
    std::vector<std::uint8_t> packed(kPackedBandBytes);
    for (int p = 0; p < kPlaneCount; ++p) {
      for (int row = 0; row < kPictureHeight; row += kBandRows) {
        EXPECT_EQ(read_symbols(row, model, reader, packed.data()), Status::ok);
      }
      r.plane_end_bits[p] = bits_read(reader);
    }
    return r;
  }();
  return r;
}

Status expand(const std::vector<std::uint8_t>& stream, Planes& picture) {
  return decode_picture(stream, picture.data(), {PixelOrder::planar, kPictureWidth});
}

TEST(HostileStream, EveryStrictPrefixEndsEarly) {
  const Reference& r = reference();
  const std::size_t size = r.stream.size();
  ASSERT_GT(size, 1000u);
  // Every length near the start (the first samples, the first escapes), around
  // the ends of planes 0 and 1 (where a plane's first sample straddles bytes),
  // near the end (the last symbols and the fill), and a spread in between. A
  // prefix is rejected only once the decoder has run on zero bits to the next
  // row, so each costs at most a row past the cut.
  std::set<std::size_t> lengths;
  for (std::size_t n = 0; n < 64; ++n) lengths.insert(n);
  for (int p = 0; p < 2; ++p) {
    const std::size_t boundary = r.plane_end_bits[p] / 8;
    for (std::size_t n = boundary - 8; n <= boundary + 8; ++n) lengths.insert(n);
  }
  for (std::size_t n = size - 24; n < size; ++n) lengths.insert(n);
  for (std::size_t n = 0; n < size; n += size / 31) lengths.insert(n);

  auto picture = test_support::blank_picture();
  for (std::size_t n : lengths) {
    const std::vector<std::uint8_t> prefix(r.stream.begin(), r.stream.begin() + std::ptrdiff_t(n));
    ASSERT_EQ(expand(prefix, *picture), Status::stream_ends_early) << n << " of " << size << " bytes";
  }
}

TEST(HostileStream, TrailingBytesAreIgnored) {
  const Reference& r = reference();
  std::mt19937 random(11);
  std::vector<std::uint8_t> noise(5000);
  for (auto& byte : noise) byte = std::uint8_t(random());
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> junk = {
      {"one zero byte", {0}},
      {"one byte of ones", {0xFF}},
      {"a kilobyte of ones", std::vector<std::uint8_t>(1024, 0xFF)},
      {"random bytes", noise},
      {"the stream again", r.stream},
  };
  auto picture = test_support::blank_picture();
  for (const auto& [name, tail] : junk) {
    std::vector<std::uint8_t> stream = r.stream;
    stream.insert(stream.end(), tail.begin(), tail.end());
    ASSERT_EQ(expand(stream, *picture), Status::ok) << name;
    EXPECT_TRUE(*picture == *r.picture) << name;
  }
}

// Writes streams symbol by symbol with the encoder's own model, so that a
// damaged code can be placed exactly where a case needs it.
class StreamWriter {
 public:
  StreamWriter() : bytes_(kMaxStreamBytes + 64), stream_(bit_writer(bytes_.data(), bytes_.size())) {}

  // Planes 0 .. count - 1 of the astronaut, as the encoder codes them.
  StreamWriter& valid_planes(int count) {
    auto picture = test_support::photograph("astronaut");
    test_support::rgb_to_yuv(*picture);
    std::vector<std::uint8_t> packed(kPackedBandBytes);
    for (int p = 0; p < count; ++p) {
      std::uint8_t* const plane = plane_of(*picture, p);
      const int first = plane[0];
      for (int row = 0; row < kPictureHeight; row += kBandRows) {
        find_symbols(plane + row * kPictureWidth, row, first, packed.data());
        write_band(packed.data(), row, model_, stream_);
      }
    }
    return *this;
  }
  StreamWriter& bits(std::uint32_t value, int n) {
    put_bits(stream_, value, n);
    return *this;
  }
  StreamWriter& symbols(int symbol, int count) {
    for (int k = 0; k < count; ++k) encode_symbol(model_, stream_, symbol);
    return *this;
  }
  StreamWriter& rank(int r) {
    test_support::put_rank_by_rule(stream_, r);
    return *this;
  }
  const SymbolList& model() const { return model_; }

  // The stream, with zero bytes after it so that nothing is cut short.
  std::vector<std::uint8_t> finish() {
    flush_bits(stream_);
    std::vector<std::uint8_t> out(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(stream_.position));
    out.resize(out.size() + 16, 0);
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  SymbolList model_;
  BitWriter stream_;
};

TEST(HostileStream, DamageIsRejectedWithItsOwnError) {
  struct Case {
    std::string name;
    std::function<std::vector<std::uint8_t>()> stream;
    Status want;
  };
  const Case cases[] = {
      {"all one bits", [] { return std::vector<std::uint8_t>(4096, 0xFF); }, Status::rank_past_list},
      {"rank past the list in plane 1",
       [] {
         StreamWriter w;
         w.valid_planes(1).bits(128, 8).symbols(0, 10);
         return w.rank(w.model().length + 1).finish();
       },
       Status::rank_past_list},
      {"escape of a listed symbol in plane 2",
       [] {
         StreamWriter w;
         w.valid_planes(2).bits(128, 8);
         return w.rank(w.model().length).bits(std::uint32_t(w.model().symbol_at[0] >> 3), kLiteralBits).finish();
       },
       Status::escape_of_listed_symbol},
      // Plane 0: an escape of a new upper symbol as the second sample.
      {"upper neighbour in the first row of plane 0",
       [] { return StreamWriter().bits(9, 8).symbols(kUpperFlag + 16, 1).finish(); }, Status::upper_in_first_row},
      // Planes 1 and 2: a listed upper symbol in the middle and at the end of the row.
      {"upper neighbour in the first row of plane 1",
       [] { return StreamWriter().valid_planes(1).bits(0, 8).symbols(0, 319).symbols(kUpperFlag, 1).finish(); },
       Status::upper_in_first_row},
      {"upper neighbour in the first row of plane 2",
       [] {
         return StreamWriter().valid_planes(2).bits(0, 8).symbols(8, kPictureWidth - 2).symbols(kUpperFlag, 1).finish();
       },
       Status::upper_in_first_row},
      // The row above exists from sample 640 on: the same symbol one later is valid.
      {"upper neighbour first in the second row of plane 2",
       [] {
         return StreamWriter()
             .valid_planes(2)
             .bits(0, 8)
             .symbols(8, kPictureWidth - 1)
             .symbols(kUpperFlag, kPlaneSize - kPictureWidth)
             .finish();
       },
       Status::ok},
  };
  auto picture = test_support::blank_picture();
  for (const Case& c : cases) EXPECT_EQ(expand(c.stream(), *picture), c.want) << c.name;
}

TEST(HostileStream, SingleBitFlipsDecodeOrAreRejected) {
  const Reference& r = reference();
  const std::size_t stream_bits = r.stream.size() * 8;
  const std::size_t symbol_bits = r.plane_end_bits[kPlaneCount - 1];
  ASSERT_LT(symbol_bits, stream_bits) << "the astronaut's stream ends in fill bits";
  std::mt19937_64 random(20261213);
  std::vector<std::size_t> flips;
  for (int k = 0; k < 100; ++k) flips.push_back(random() % stream_bits);
  for (std::size_t bit = symbol_bits; bit < stream_bits; ++bit) flips.push_back(bit);

  auto picture = test_support::blank_picture();
  int rejected = 0;
  for (std::size_t bit : flips) {
    std::vector<std::uint8_t> damaged = r.stream;
    damaged[bit / 8] ^= std::uint8_t(0x80 >> (bit % 8));
    const Status status = expand(damaged, *picture);
    if (bit >= symbol_bits) {
      // The fill is never read: a flip there changes nothing.
      ASSERT_EQ(status, Status::ok) << "bit " << bit;
      EXPECT_TRUE(*picture == *r.picture) << "bit " << bit;
    } else if (status != Status::ok) {
      // The same damage is rejected the same way every time.
      ASSERT_EQ(expand(damaged, *picture), status) << "bit " << bit;
      ++rejected;
    }
  }
  // Most flips desynchronise the rank codes and end in an error; a decoder that
  // accepted every flip would not be checking anything.
  EXPECT_GT(rejected, 0);
}

// The longest stream a decoder accepts: after the escapes, every symbol is the
// last one in the list, which the rank code makes the longest. A symbol bumped
// from the last rank passes every symbol of its old count, so the next last
// one again has the lowest count, and the stream stays at 44 bits a symbol.
// Only the first rows, with the 32 left-neighbour symbols to choose from, fall
// short of that.
std::vector<std::uint8_t> longest_stream() {
  std::vector<std::uint8_t> bytes(kMaxStreamBytes + 64);
  BitWriter stream = bit_writer(bytes.data(), bytes.size());
  SymbolList model;
  int next_left = 0, next_upper = kUpperFlag;
  for (int p = 0; p < kPlaneCount; ++p) {
    put_bits(stream, 0xA5, 8);
    for (int i = 1; i < kPlaneSize; ++i) {
      const bool first_row = i < kPictureWidth;
      int symbol = -1;
      if (next_left < kUpperFlag) {
        symbol = next_left, next_left += 8;
      } else if (!first_row && next_upper < kSymbolValues) {
        symbol = next_upper, next_upper += 8;
      } else {
        for (int rank = model.length - 1; symbol < 0; --rank) {
          if (!first_row || !(model.symbol_at[rank] & kUpperFlag)) symbol = model.symbol_at[rank];
        }
      }
      encode_symbol(model, stream, symbol);
    }
  }
  flush_bits(stream);
  bytes.resize(stream.position);
  return bytes;
}

TEST(HostileStream, TheLongestAcceptedStreamFitsInMaxStreamBytes) {
  const std::vector<std::uint8_t> longest = longest_stream();
  EXPECT_LE(longest.size(), kMaxStreamBytes);
  // And the bound is tight: short of it by less than the first rows would take
  // at the longest code, about 10 KB of 4.2 MB.
  EXPECT_GT(longest.size(), kMaxStreamBytes - kPlaneCount * kPictureWidth * kLongestRankCodeBits / 8);

  // Decoding consumes exactly the stream, also with more input after it.
  std::vector<std::uint8_t> with_junk = longest;
  with_junk.resize(longest.size() + 4096, 0xFF);
  SymbolList model;
  BitReader reader = bit_reader(with_junk.data(), with_junk.size());
  std::vector<std::uint8_t> packed(kPackedBandBytes);
  for (int band = 0; band < kPlaneCount * kPlaneBands; ++band) {
    ASSERT_EQ(read_symbols(band % kPlaneBands * kBandRows, model, reader, packed.data()), Status::ok)
        << "band " << band;
  }
  auto picture = test_support::blank_picture();
  EXPECT_EQ(expand(with_junk, *picture), Status::ok);
  EXPECT_GT(bits_read(reader), (longest.size() - 1) * 8);
  EXPECT_LE(bits_read(reader), longest.size() * 8);
}

}  // namespace
}  // namespace rankpic
