// The public interface from C++: the codec's streams for both encoders, every
// layout and stride giving the same picture, errors as values, the sharing
// rules as the header states them, and no shared state between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rankpic/rankpic.hpp"
#include "test_pictures.h"

namespace rankpic {
namespace {

constexpr std::uint8_t kSentinel = 0xA7;  // in bytes a call must leave alone

Bytes interleaved(const Planes& planes) {
  Bytes rgb(kPictureBytes);
  for (int i = 0; i < kPlaneSize; ++i) {
    for (int c = 0; c < kPlaneCount; ++c) rgb[std::size_t(3 * i + c)] = plane_of(planes, c)[i];
  }
  return rgb;
}

// A layout and stride, with where each byte of the picture lies worked out
// here, apart from the library, as the header describes it.
struct Shape {
  Layout layout;
  std::size_t stride;  // as passed: 0 for no padding

  bool planar() const { return layout == Layout::planar; }
  std::size_t bytes_per_pixel() const { return planar() ? 1 : layout == Layout::rgb || layout == Layout::bgr ? 3 : 4; }
  std::size_t row_bytes() const { return bytes_per_pixel() * kPictureWidth; }
  std::size_t row_stride() const { return stride == 0 ? row_bytes() : stride; }
  std::size_t rows() const { return planar() ? 3 * kPictureHeight : kPictureHeight; }
  std::size_t extent() const { return row_stride() * (rows() - 1) + row_bytes(); }
  bool in_picture(std::size_t offset) const { return offset < extent() && offset % row_stride() < row_bytes(); }

  // Where channel c (0 red, 1 green, 2 blue, 3 the fourth byte) of pixel (x, y) lies.
  std::size_t offset(std::size_t x, std::size_t y, std::size_t c) const {
    if (planar()) return (c * kPictureHeight + y) * row_stride() + x;
    const bool reversed = layout == Layout::bgr || layout == Layout::bgra;
    return y * row_stride() + x * bytes_per_pixel() + (c < 3 && reversed ? 2 - c : c);
  }

  // `rgb` in this shape, in a buffer `extra` bytes longer than the picture;
  // padding and the bytes after the picture hold the sentinel, and a fourth
  // byte holds a pattern the encoder must ignore.
  Bytes place(const Bytes& rgb, std::size_t extra = 0) const {
    Bytes out(extent() + extra, kSentinel);
    for (std::size_t y = 0; y < kPictureHeight; ++y) {
      for (std::size_t x = 0; x < kPictureWidth; ++x) {
        for (std::size_t c = 0; c < 3; ++c) out[offset(x, y, c)] = rgb[3 * (y * kPictureWidth + x) + c];
        if (bytes_per_pixel() == 4) out[offset(x, y, 3)] = std::uint8_t(x * 7 + y);
      }
    }
    return out;
  }

  // Whether the picture's bytes in `pixels` hold `rgb` in this shape, with
  // 255 in every fourth byte; the first fault, else "".
  std::string pixels_differ(std::span<const std::uint8_t> pixels, const Bytes& rgb) const {
    for (std::size_t y = 0; y < kPictureHeight; ++y) {
      for (std::size_t x = 0; x < kPictureWidth; ++x) {
        for (std::size_t c = 0; c < (planar() ? 3 : bytes_per_pixel()); ++c) {
          const std::uint8_t want = c == 3 ? 255 : rgb[3 * (y * kPictureWidth + x) + c];
          if (pixels[offset(x, y, c)] != want) {
            return "pixel " + std::to_string(x) + "," + std::to_string(y) + " byte " + std::to_string(c);
          }
        }
      }
    }
    return {};
  }

  // The same, and the sentinel in every byte outside the picture.
  std::string differs(std::span<const std::uint8_t> pixels, const Bytes& rgb) const {
    if (std::string fault = pixels_differ(pixels, rgb); !fault.empty()) return fault;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (!in_picture(i) && pixels[i] != kSentinel) return "byte " + std::to_string(i) + " outside the picture";
    }
    return {};
  }
};

std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  static const char* const names[] = {"rgb", "bgr", "rgba", "bgra", "planar"};
  return out << names[int(shape.layout)] << " stride " << shape.stride;
}

// Every layout, without padding and with some (odd amounts included).
const Shape kShapes[] = {
    {Layout::rgb, 0},     {Layout::rgb, 1920}, {Layout::rgb, 1923},   {Layout::bgr, 0},
    {Layout::bgr, 2000},  {Layout::rgba, 0},   {Layout::rgba, 2563},  {Layout::bgra, 0},
    {Layout::bgra, 2600}, {Layout::planar, 0}, {Layout::planar, 641}, {Layout::planar, 700},
};

// A photograph, its streams from the codec itself and the pictures those
// decode to, made once.
struct Reference {
  Bytes picture;
  std::vector<std::uint8_t> stream[2];  // by Encoder
  Bytes decoded[2];
};

const Reference& coffee() {
  static const Reference r = [] {
    Reference r;
    r.picture = interleaved(*test_support::photograph("coffee"));
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      auto planes = test_support::photograph("coffee");
      r.stream[int(encoder)] = test_support::compress(*planes, rankpic_encoder(encoder));
      r.decoded[int(encoder)] = interleaved(*planes);  // compress leaves the reconstruction
    }
    return r;
  }();
  return r;
}

TEST(Api, BothEncodersGiveTheCodecsStreamsAndTheirPicturesBack) {
  const Reference& r = coffee();
  for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
    SCOPED_TRACE(encoder == Encoder::standard ? "standard" : "quality");
    const Result<Bytes> stream = encode(r.picture, encoder);
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    EXPECT_TRUE(std::ranges::equal(stream.value(), r.stream[int(encoder)]));
    const Result<Bytes> decoded = decode(stream.value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_TRUE(decoded.value() == r.decoded[int(encoder)]);
  }
  // The two encoders differ on a photograph, and the C++ default is the quality one.
  EXPECT_FALSE(std::ranges::equal(r.stream[0], r.stream[1]));
  const Result<Bytes> by_default = encode(r.picture);
  ASSERT_TRUE(by_default.ok());
  EXPECT_TRUE(std::ranges::equal(by_default.value(), r.stream[int(Encoder::quality)]));
}

TEST(Api, EveryLayoutAndStrideCodesAndRebuildsTheSamePicture) {
  const Reference& r = coffee();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    ASSERT_EQ(pixels_size(shape.layout, shape.stride), shape.extent());
    // The same stream from the same pixels however they lie: the fourth byte
    // and the padding are not read.
    const Bytes pixels = shape.place(r.picture);
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      const Result<Bytes> stream = encode(pixels, shape.layout, shape.stride, encoder);
      ASSERT_TRUE(stream.ok()) << stream.error().message;
      EXPECT_TRUE(std::ranges::equal(stream.value(), r.stream[int(encoder)]));
    }
    // Into the caller's memory, larger than the picture: the picture's bytes
    // written, every other byte left as it was.
    Bytes decoded(shape.extent() + 100, kSentinel);
    const Result<void> done = decode_into(r.stream[0], decoded, shape.layout, shape.stride);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(shape.differs(decoded, r.decoded[0]), "");
    // Into a new buffer of exactly the picture's bytes, padding zero.
    const Result<Bytes> fresh = decode(r.stream[0], shape.layout, shape.stride);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    ASSERT_EQ(fresh->size(), shape.extent());
    std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(decoded.begin(), decoded.end() - 100);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!shape.in_picture(i)) expected[i] = 0;
    }
    EXPECT_TRUE(std::ranges::equal(fresh.value(), expected));
  }
}

TEST(Api, GivesTheNeededLengthAndThePrefixWhenTheStreamDoesNotFit) {
  const Reference& r = coffee();
  const std::vector<std::uint8_t>& want = r.stream[0];
  const Shape shape{Layout::bgra, 0};
  const Bytes pixels = shape.place(r.picture);
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, want.size() - 1, want.size()}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    // A larger buffer than the capacity given: nothing past the capacity is written.
    std::vector<std::uint8_t> stream(capacity + 64, kSentinel);
    std::size_t size = 0;
    const rankpic_status code = rankpic_encode(pixels.data(), pixels.size(), RANKPIC_LAYOUT_BGRA, 0,
                                               RANKPIC_ENCODER_STANDARD, stream.data(), capacity, &size);
    EXPECT_EQ(code, capacity < want.size() ? RANKPIC_ERROR_BUFFER_TOO_SMALL : RANKPIC_OK);
    EXPECT_EQ(size, want.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + std::ptrdiff_t(capacity), want.begin()));
    EXPECT_TRUE(std::all_of(stream.begin() + std::ptrdiff_t(capacity), stream.end(),
                            [](std::uint8_t b) { return b == kSentinel; }));
  }
  // No buffer at all: only the length.
  std::size_t size = 0;
  EXPECT_EQ(
      rankpic_encode(pixels.data(), pixels.size(), RANKPIC_LAYOUT_BGRA, 0, RANKPIC_ENCODER_STANDARD, nullptr, 0, &size),
      RANKPIC_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, want.size());
}

// The fixtures of the fuzz corpus: streams crafted to break each rule.
std::vector<std::uint8_t> corpus_stream(const char* name) {
  const auto path =
      std::filesystem::path(test_support::pictures_dir()).parent_path() / "fuzz" / "corpus" / "decode" / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Api, DamagedStreamsGiveTheirOwnCodeAndWordsInEveryLayout) {
  // The codec's outcomes leave the library as the public codes, in words that
  // allow for bytes that were never a stream.
  const std::vector<std::uint8_t> cut =
      std::vector<std::uint8_t>(coffee().stream[0].begin(), coffee().stream[0].begin() + 5000);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    rankpic_status code;
    const char* message;
  };
  const Case cases[] = {
      {"empty",
       {},
       RANKPIC_ERROR_STREAM_ENDS_EARLY,
       "not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {"cut short", cut, RANKPIC_ERROR_STREAM_ENDS_EARLY,
       "not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {"text",
       {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'a'},
       RANKPIC_ERROR_RANK_PAST_LIST,
       "not a rankpic stream, or a damaged one: rank past the end of the symbol list"},
      {"escape_of_listed", corpus_stream("escape_of_listed"), RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL,
       "not a rankpic stream, or a damaged one: escape of a symbol already listed"},
      {"upper_in_first_row", corpus_stream("upper_in_first_row"), RANKPIC_ERROR_UPPER_IN_FIRST_ROW,
       "not a rankpic stream, or a damaged one: upper-neighbour symbol in the first row of a plane"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.stream.size() > 0 || std::string(c.name) == "empty") << "missing fixture " << c.name;
    for (const Shape& shape : {kShapes[0], kShapes[4], kShapes[8], kShapes[11]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + ::testing::PrintToString(shape));
      Bytes pixels(shape.extent() + 10, kSentinel);
      const Result<void> done = decode_into(c.stream, pixels, shape.layout, shape.stride);
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().code, c.code);
      EXPECT_STREQ(done.error().message, c.message);
      // The picture's bytes are unspecified after a failure; nothing else is written.
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (!shape.in_picture(i)) {
          ASSERT_EQ(pixels[i], kSentinel) << "byte " << i;
        }
      }
    }
  }
}

// Arguments in error: the code, and nothing written (the stream, the length,
// the picture all as they were).
TEST(Api, RefusesWrongArgumentsAndWritesNothing) {
  const Reference& r = coffee();
  const std::vector<std::uint8_t> good = r.stream[0];
  constexpr std::size_t kLarge = std::numeric_limits<std::size_t>::max() / 2;
  struct Case {
    const char* name;
    bool pixels_null;
    rankpic_layout layout;
    std::size_t stride;
    std::size_t size;  // of the picture's buffer
    rankpic_status code;
  };
  const Case cases[] = {
      {"null pixels", true, RANKPIC_LAYOUT_RGB, 0, kPictureBytes, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stride one short of an rgb row", false, RANKPIC_LAYOUT_RGB, 1919, kPictureBytes,
       RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stride of one", false, RANKPIC_LAYOUT_RGB, 1, kPictureBytes, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"rgb row stride for rgba", false, RANKPIC_LAYOUT_RGBA, 1920, 1024000, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stride one short of a plane's row", false, RANKPIC_LAYOUT_PLANAR, 639, kPictureBytes,
       RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stride past what a size_t counts", false, RANKPIC_LAYOUT_RGB, kLarge, kPictureBytes,
       RANKPIC_ERROR_INVALID_ARGUMENT},
      {"a short stride reported before a short buffer", false, RANKPIC_LAYOUT_BGR, 100, 0,
       RANKPIC_ERROR_INVALID_ARGUMENT},
      {"one byte short", false, RANKPIC_LAYOUT_RGB, 0, kPictureBytes - 1, RANKPIC_ERROR_PICTURE_SIZE},
      {"one byte short, padded", false, RANKPIC_LAYOUT_RGBA, 2600, 2600 * 399 + 2560 - 1, RANKPIC_ERROR_PICTURE_SIZE},
      {"one byte short, planar", false, RANKPIC_LAYOUT_PLANAR, 0, kPictureBytes - 1, RANKPIC_ERROR_PICTURE_SIZE},
      {"rgb's size for rgba", false, RANKPIC_LAYOUT_BGRA, 0, kPictureBytes, RANKPIC_ERROR_PICTURE_SIZE},
      {"no bytes", false, RANKPIC_LAYOUT_BGRA, 0, 0, RANKPIC_ERROR_PICTURE_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels(std::max(c.size, std::size_t{1}), kSentinel);
    std::uint8_t* in = c.pixels_null ? nullptr : pixels.data();
    std::vector<std::uint8_t> stream(64, kSentinel);
    std::size_t length = 12345;
    EXPECT_EQ(
        rankpic_encode(in, c.size, c.layout, c.stride, RANKPIC_ENCODER_STANDARD, stream.data(), stream.size(), &length),
        c.code);
    EXPECT_EQ(length, 12345u);
    EXPECT_TRUE(std::all_of(stream.begin(), stream.end(), [](std::uint8_t b) { return b == kSentinel; }));
    EXPECT_EQ(rankpic_decode(good.data(), good.size(), in, c.size, c.layout, c.stride), c.code);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == kSentinel; }));
  }

  // A buffer larger than the picture is fine both ways.
  const Shape padded{Layout::rgba, 2600};
  Bytes larger = padded.place(r.picture, 5000);
  std::vector<std::uint8_t> stream(kMaxStreamBytes);
  std::size_t length = 0;
  ASSERT_EQ(rankpic_encode(larger.data(), larger.size(), RANKPIC_LAYOUT_RGBA, 2600, RANKPIC_ENCODER_STANDARD,
                           stream.data(), stream.size(), &length),
            RANKPIC_OK);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), stream.begin()) && length == good.size());
  std::fill(larger.begin(), larger.end(), kSentinel);
  ASSERT_EQ(rankpic_decode(good.data(), good.size(), larger.data(), larger.size(), RANKPIC_LAYOUT_RGBA, 2600),
            RANKPIC_OK);
  EXPECT_EQ(padded.differs(larger, r.decoded[0]), "");

  // The stream and the length.
  Bytes pixels = r.picture;
  stream.assign(16, kSentinel);
  length = 12345;
  EXPECT_EQ(rankpic_encode(pixels.data(), pixels.size(), RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, nullptr, 16,
                           &length),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_encode(pixels.data(), pixels.size(), RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD, stream.data(),
                           16, nullptr),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(length, 12345u);
  EXPECT_EQ(rankpic_decode(nullptr, 10, pixels.data(), pixels.size(), RANKPIC_LAYOUT_RGB, 0),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(pixels == r.picture);
  // No stream at all is an empty one.
  EXPECT_EQ(rankpic_decode(nullptr, 0, pixels.data(), pixels.size(), RANKPIC_LAYOUT_RGB, 0),
            RANKPIC_ERROR_STREAM_ENDS_EARLY);

  // The C++ layer passes the codes on.
  const Result<Bytes> short_picture = encode(std::vector<std::uint8_t>(kPictureBytes - 1));
  ASSERT_FALSE(short_picture.ok());
  EXPECT_EQ(short_picture.error().code, RANKPIC_ERROR_PICTURE_SIZE);
  EXPECT_STREQ(short_picture.error().message, rankpic_error_message(RANKPIC_ERROR_PICTURE_SIZE));
  const Result<Bytes> short_stride = decode(good, Layout::rgba, 100);
  ASSERT_FALSE(short_stride.ok());
  EXPECT_EQ(short_stride.error().code, RANKPIC_ERROR_INVALID_ARGUMENT);
}

TEST(Api, TellsThePixelsSizeOfEachLayout) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    rankpic_layout layout;
    std::size_t stride, size;
  };
  const Case cases[] = {
      {RANKPIC_LAYOUT_RGB, 0, RANKPIC_PICTURE_BYTES},
      {RANKPIC_LAYOUT_RGB, 1920, RANKPIC_PICTURE_BYTES},
      {RANKPIC_LAYOUT_BGR, 1921, 1921 * 399 + 1920},  // no padding after the last row
      {RANKPIC_LAYOUT_RGBA, 0, 4 * 640 * 400},
      {RANKPIC_LAYOUT_BGRA, 2561, 2561 * 399 + 2560},
      {RANKPIC_LAYOUT_PLANAR, 0, RANKPIC_PICTURE_BYTES},
      {RANKPIC_LAYOUT_PLANAR, 641, 641 * 1199 + 640},  // three planes of 400 rows each
      {RANKPIC_LAYOUT_RGB, 1919, 0},
      {RANKPIC_LAYOUT_PLANAR, 639, 0},
      {RANKPIC_LAYOUT_RGB, kMax, 0},
      {RANKPIC_LAYOUT_RGB, (kMax - 1920) / 399, (kMax - 1920) / 399 * 399 + 1920},  // the longest that counts
      {RANKPIC_LAYOUT_RGB, (kMax - 1920) / 399 + 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rankpic_pixels_size(c.layout, c.stride), c.size) << c.layout << " stride " << c.stride;
  }
  EXPECT_EQ(rankpic_max_stream_size(), std::size_t{RANKPIC_MAX_STREAM_BYTES});
}

// One allocation that holds a caller's buffers wherever a case puts them: at
// byte offsets from kBase, where the picture starts.
struct Arena {
  static constexpr std::ptrdiff_t kBase = 1 << 20;
  std::vector<std::uint8_t> bytes =
      std::vector<std::uint8_t>(std::size_t(kBase) + 2 * 1024000 + RANKPIC_MAX_STREAM_BYTES, kSentinel);
  std::uint8_t* at(std::ptrdiff_t offset) { return bytes.data() + kBase + offset; }
};

TEST(Api, EncodeRefusesAStreamOrLengthOnThePicturesRowsAndTakesThemInThePadding) {
  const Reference& r = coffee();
  const std::vector<std::uint8_t>& want = r.stream[0];
  // RGB rows of 1920 bytes every 4000: 2080 bytes of padding after each.
  const Shape shape{Layout::rgb, 4000};
  struct Case {
    const char* name;
    std::ptrdiff_t stream;  // from the picture's first byte
    std::size_t capacity;
    std::ptrdiff_t length;  // where *stream_size lies
    rankpic_status code;
  };
  const std::ptrdiff_t end = std::ptrdiff_t(shape.extent());
  const Case cases[] = {
      {"stream on the picture", 0, 1000, -64, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stream ending on the first byte", -1000, 1001, -2000, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stream starting on the last byte", end - 1, 1000, -64, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stream from one padding over a row", 1920, 2081, -64, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"stream in the padding", 1920, 2080, -64, RANKPIC_ERROR_BUFFER_TOO_SMALL},
      {"stream just before", -1000, 1000, -2000, RANKPIC_ERROR_BUFFER_TOO_SMALL},
      {"room for any stream just after", end, RANKPIC_MAX_STREAM_BYTES, -64, RANKPIC_OK},
      {"length in the stream", end, RANKPIC_MAX_STREAM_BYTES, end + 4096, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"length on the picture", end, RANKPIC_MAX_STREAM_BYTES, 4000 * 7 + 8, RANKPIC_ERROR_INVALID_ARGUMENT},
      {"length in the padding", end, RANKPIC_MAX_STREAM_BYTES, 4000 * 7 + 1920, RANKPIC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    const Bytes pixels = shape.place(r.picture);
    std::copy(pixels.begin(), pixels.end(), arena.at(0));
    std::size_t* length = reinterpret_cast<std::size_t*>(arena.at(c.length));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(length) % alignof(std::size_t), 0u);
    *length = 12345;
    const std::vector<std::uint8_t> before = arena.bytes;
    const rankpic_status code = rankpic_encode(arena.at(0), shape.extent(), RANKPIC_LAYOUT_RGB, shape.stride,
                                               RANKPIC_ENCODER_STANDARD, arena.at(c.stream), c.capacity, length);
    EXPECT_EQ(code, c.code);
    if (code == RANKPIC_ERROR_INVALID_ARGUMENT) {
      EXPECT_TRUE(arena.bytes == before) << "a refused call writes nothing";
      continue;
    }
    EXPECT_EQ(*length, want.size());
    const std::size_t written = std::min(c.capacity, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + std::ptrdiff_t(written), arena.at(c.stream)));
    // The picture is read, never written.
    for (std::size_t i = 0; i < shape.extent(); ++i) {
      if (shape.in_picture(i)) {
        ASSERT_EQ(arena.at(0)[i], pixels[i]) << "byte " << i;
      }
    }
  }
}

TEST(Api, DecodeRefusesAStreamOnThePicturesRowsAndReadsOneInThePadding) {
  const Reference& r = coffee();
  const std::vector<std::uint8_t>& stream = r.stream[0];
  // BGRA rows of 2560 bytes, with room for the whole stream in the padding
  // after the first row.
  const Shape shape{Layout::bgra, 2560 + stream.size() + 100};
  struct Case {
    const char* name;
    std::ptrdiff_t stream;  // from the picture's first byte
    std::size_t stream_size;
    rankpic_status code;
  };
  const std::ptrdiff_t end = std::ptrdiff_t(shape.extent());
  const Case cases[] = {
      {"on the picture", 0, stream.size(), RANKPIC_ERROR_INVALID_ARGUMENT},
      {"its end on the first byte", -std::ptrdiff_t(stream.size()) + 1, stream.size(), RANKPIC_ERROR_INVALID_ARGUMENT},
      {"from the last byte", end - 1, stream.size(), RANKPIC_ERROR_INVALID_ARGUMENT},
      {"in the padding, its end on the next row", 2560 + 101, stream.size(), RANKPIC_ERROR_INVALID_ARGUMENT},
      {"in the padding", 2560 + 100, stream.size(), RANKPIC_OK},
      {"just before", -std::ptrdiff_t(stream.size()), stream.size(), RANKPIC_OK},
      {"just after", end, stream.size(), RANKPIC_OK},
      // Only the first RANKPIC_MAX_STREAM_BYTES of a longer size can be read,
      // so only those count.
      {"before, said to run past the picture", -std::ptrdiff_t(RANKPIC_MAX_STREAM_BYTES),
       std::numeric_limits<std::size_t>::max(), RANKPIC_OK},
      {"before, said to run past the picture, one byte on", -std::ptrdiff_t(RANKPIC_MAX_STREAM_BYTES) + 1,
       std::numeric_limits<std::size_t>::max(), RANKPIC_ERROR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for a stream up to RANKPIC_MAX_STREAM_BYTES before the picture and one after it.
    std::vector<std::uint8_t> room(std::size_t(RANKPIC_MAX_STREAM_BYTES) + shape.extent() + stream.size(), kSentinel);
    std::uint8_t* picture = room.data() + RANKPIC_MAX_STREAM_BYTES;
    std::copy(stream.begin(), stream.end(), picture + c.stream);
    const std::vector<std::uint8_t> before = room;
    const rankpic_status code =
        rankpic_decode(picture + c.stream, c.stream_size, picture, shape.extent(), RANKPIC_LAYOUT_BGRA, shape.stride);
    EXPECT_EQ(code, c.code);
    if (code != RANKPIC_OK) {
      EXPECT_TRUE(room == before) << "a refused call writes nothing";
      continue;
    }
    EXPECT_EQ(shape.pixels_differ(std::span(picture, shape.extent()), r.decoded[0]), "");
    // Every other byte, the stream's included, as it was.
    for (std::size_t i = 0; i < room.size(); ++i) {
      const std::ptrdiff_t offset = std::ptrdiff_t(i) - std::ptrdiff_t(RANKPIC_MAX_STREAM_BYTES);
      if (offset < 0 || !shape.in_picture(std::size_t(offset))) {
        ASSERT_EQ(room[i], before[i]) << "byte " << offset;
      }
    }
  }
}

TEST(Api, EncodesAndDecodesOnManyThreadsAtOnceAsOnOne) {
  struct Job {
    Bytes picture;
    Shape shape;
    Encoder encoder;
    Bytes stream;   // from a run on one thread
    Bytes decoded;  // the same
  };
  std::vector<Job> jobs;
  const std::vector<std::string> names = test_support::photograph_names();
  for (std::size_t n = 0; n < names.size(); ++n) {
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      const Shape shape = kShapes[(2 * n + std::size_t(encoder)) % std::size(kShapes)];
      Job job{shape.place(interleaved(*test_support::photograph(names[n]))), shape, encoder, {}, {}};
      job.stream = encode(job.picture, shape.layout, shape.stride, encoder).value();
      job.decoded = decode(job.stream, shape.layout, shape.stride).value();
      jobs.push_back(std::move(job));
    }
  }

  // Every thread runs every job, each starting at a different one, so that
  // different pictures, layouts and both encoders are in flight at once.
  constexpr int kThreads = 6;
  std::vector<std::vector<bool>> same(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&jobs, &same, t] {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + std::size_t(t)) % jobs.size()];
          const Result<Bytes> stream = encode(job.picture, job.shape.layout, job.shape.stride, job.encoder);
          const Result<Bytes> decoded =
              stream ? decode(stream.value(), job.shape.layout, job.shape.stride) : Result<Bytes>(stream.error());
          same[std::size_t(t)].push_back(stream && decoded && stream.value() == job.stream &&
                                         decoded.value() == job.decoded);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(same[std::size_t(t)].size(), jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      EXPECT_TRUE(same[std::size_t(t)][k]) << "thread " << t << ", job " << (k + std::size_t(t)) % jobs.size();
    }
  }
}

}  // namespace
}  // namespace rankpic
