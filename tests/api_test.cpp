// The C++ interface: the same bytes and pictures as the codec underneath,
// errors as values, and no shared state between calls on different threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rankpic/rankpic.hpp"
#include "test_pictures.h"

namespace rankpic {
namespace {

// Written out pixel by pixel, as a check on the public band conversion too.
Bytes interleaved(const Planes& planes) {
  Bytes rgb(kPictureBytes);
  for (int i = 0; i < kPlaneSize; ++i) {
    for (int c = 0; c < kPlaneCount; ++c) rgb[std::size_t(3 * i + c)] = plane_of(planes, c)[i];
  }
  return rgb;
}

TEST(Api, GivesTheCodecsStreamAndReconstructionForBothEncoders) {
  for (const char* name : {"astronaut", "coffee"}) {
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      auto planes = test_support::photograph(name);
      const Bytes picture = interleaved(*planes);
      // The planes become the reconstruction.
      const std::vector<std::uint8_t> stream = test_support::compress(*planes, rankpic_encoder(encoder));

      const Result<Encoded> encoded = encode(picture, encoder);
      ASSERT_TRUE(encoded.ok()) << encoded.error().message;
      EXPECT_TRUE(std::ranges::equal(encoded->stream, stream)) << name;
      EXPECT_TRUE(encoded->reconstruction == interleaved(*planes)) << name;

      const Result<Bytes> decoded = decode(encoded->stream);
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_TRUE(decoded.value() == encoded->reconstruction) << name;
    }
  }
}

TEST(Api, PlanarCallsGiveTheSameStreamsAndPictures) {
  const auto photograph = test_support::photograph("chelsea");
  const Bytes picture = interleaved(*photograph);
  for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
    const Result<Encoded> want = encode(picture, encoder);
    ASSERT_TRUE(want.ok());
    // Room for the longest stream: written in place. Exactly enough room, or
    // one byte less: through a buffer of the codec's own.
    for (const std::size_t capacity :
         {std::size_t{RANKPIC_MAX_STREAM_BYTES}, want->stream.size(), want->stream.size() - 1}) {
      auto planes = std::make_unique<Planes>(*photograph);
      std::vector<std::uint8_t> stream(capacity);
      std::size_t size = 0;
      const int code =
          rankpic_encode_planes(planes->data(), planes->size(), int(encoder), stream.data(), capacity, &size);
      EXPECT_EQ(size, want->stream.size()) << "capacity " << capacity;
      if (capacity < want->stream.size()) {
        EXPECT_EQ(code, RANKPIC_ERROR_BUFFER_TOO_SMALL);
        continue;
      }
      ASSERT_EQ(code, RANKPIC_OK) << rankpic_error_message(code);
      EXPECT_TRUE(std::equal(want->stream.begin(), want->stream.end(), stream.begin())) << "capacity " << capacity;
    }
    auto decoded = std::make_unique<Planes>();
    ASSERT_EQ(rankpic_decode_planes(want->stream.data(), want->stream.size(), decoded->data(), decoded->size()),
              RANKPIC_OK);
    EXPECT_TRUE(interleaved(*decoded) == want->reconstruction);
  }

  auto planes = std::make_unique<Planes>(*photograph);
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  std::size_t size = 0;
  EXPECT_EQ(rankpic_encode_planes(planes->data(), kPictureBytes - 1, 0, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_PICTURE_SIZE);
  EXPECT_EQ(rankpic_encode_planes(nullptr, kPictureBytes, 0, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_encode_planes(planes->data(), kPictureBytes, 9, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_decode_planes(stream.data(), 0, planes->data(), planes->size()), RANKPIC_ERROR_STREAM_ENDS_EARLY);
  EXPECT_EQ(rankpic_decode_planes(stream.data(), 10, planes->data(), kPictureBytes - 1), RANKPIC_ERROR_PICTURE_SIZE);
}

TEST(Api, ReportsWrongInputAsErrorValues) {
  for (const std::size_t size : {std::size_t{0}, kPictureBytes - 1, kPictureBytes + 3}) {
    const Result<Encoded> encoded = encode(std::vector<std::uint8_t>(size));
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().code, RANKPIC_ERROR_PICTURE_SIZE);
    EXPECT_STREQ(encoded.error().message, "picture buffer is not 640 x 400 x 3 = 768000 bytes");
  }
  const Result<Encoded> unknown = encode(std::vector<std::uint8_t>(kPictureBytes), Encoder(7));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, RANKPIC_ERROR_INVALID_ARGUMENT);

  // The codec's statuses leave the library as their error codes, in words
  // that allow for bytes that were never a stream.
  struct Case {
    std::string stream;
    rankpic_status status;
    const char* message;
  };
  const Case cases[] = {
      {"", RANKPIC_ERROR_STREAM_ENDS_EARLY,
       "not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {std::string(1000, '\0'), RANKPIC_ERROR_STREAM_ENDS_EARLY,
       "not a rankpic stream, or a damaged one: it ends before the picture is complete"},
      {"previous a", RANKPIC_ERROR_RANK_PAST_LIST,
       "not a rankpic stream, or a damaged one: rank past the end of the symbol list"},
  };
  for (const Case& c : cases) {
    const Result<Bytes> decoded = decode(reinterpret_cast<const std::uint8_t*>(c.stream.data()), c.stream.size());
    ASSERT_FALSE(decoded.ok()) << c.stream;
    EXPECT_EQ(int(decoded.error().code), int(c.status));
    EXPECT_STREQ(decoded.error().message, c.message);
  }
}

TEST(Api, MovesBandsBetweenInterleavedAndPlanarPixels) {
  const auto photograph = test_support::photograph("coffee");
  const Bytes picture = interleaved(*photograph);
  auto planes = std::make_unique<Planes>();
  // Uneven bands, the last one cut to end at the last pixel.
  for (std::size_t first = 0, count = 1; first < kPlaneSize; first += count, count = count * 3 + 7) {
    count = std::min(count, kPlaneSize - first);
    ASSERT_EQ(rankpic_planes_from_rgb(picture.data() + 3 * first, first, count, planes->data()), RANKPIC_OK);
  }
  EXPECT_TRUE(*planes == *photograph);

  Bytes back(kPictureBytes);
  ASSERT_EQ(rankpic_rgb_from_planes(planes->data(), 1000, kPlaneSize - 1000, back.data() + 3000), RANKPIC_OK);
  ASSERT_EQ(rankpic_rgb_from_planes(planes->data(), 0, 1000, back.data()), RANKPIC_OK);
  EXPECT_TRUE(back == picture);

  struct Case {
    std::size_t first, count;
    int code;
  };
  for (const Case& c :
       {Case{0, kPlaneSize, RANKPIC_OK}, Case{kPlaneSize, 0, RANKPIC_OK},
        Case{1, kPlaneSize, RANKPIC_ERROR_INVALID_ARGUMENT}, Case{kPlaneSize + 1, 0, RANKPIC_ERROR_INVALID_ARGUMENT},
        Case{5, std::size_t(-2), RANKPIC_ERROR_INVALID_ARGUMENT}}) {
    EXPECT_EQ(rankpic_planes_from_rgb(back.data(), c.first, c.count, planes->data()), c.code)
        << c.first << "+" << c.count;
    EXPECT_EQ(rankpic_rgb_from_planes(planes->data(), c.first, c.count, back.data()), c.code)
        << c.first << "+" << c.count;
  }
  EXPECT_EQ(rankpic_planes_from_rgb(nullptr, 0, 1, planes->data()), RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_rgb_from_planes(planes->data(), 0, 1, nullptr), RANKPIC_ERROR_INVALID_ARGUMENT);
}

// One allocation that holds a caller's buffers wherever a case puts them: at
// byte offsets from kBase, where the planes or the picture start.
struct Arena {
  static constexpr std::ptrdiff_t kBase = 4096;
  std::vector<std::uint8_t> bytes =
      std::vector<std::uint8_t>(std::size_t(kBase) + kPictureBytes + RANKPIC_MAX_STREAM_BYTES);
  std::uint8_t* at(std::ptrdiff_t offset) { return bytes.data() + kBase + offset; }
};

TEST(Api, BuffersShareMemoryWhereTheHeaderAllowsIt) {
  const auto photograph = test_support::photograph("chelsea");
  const Bytes picture = interleaved(*photograph);
  const Result<Encoded> want = encode(picture);
  ASSERT_TRUE(want.ok());
  const std::size_t length = want->stream.size();

  // Where the second buffer starts, relative to the first: on it, inside it,
  // straddling its start, straddling its end.
  const std::ptrdiff_t offsets[] = {0, 300'000, -1000, std::ptrdiff_t(kPictureBytes) - 100};
  for (const std::ptrdiff_t offset : offsets) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    {  // The planes' memory reused for the stream, with room for any stream and with just enough.
      for (const std::size_t capacity : {std::size_t{RANKPIC_MAX_STREAM_BYTES}, length}) {
        Arena arena;
        std::copy(photograph->begin(), photograph->end(), arena.at(0));
        std::size_t size = 0;
        ASSERT_EQ(rankpic_encode_planes(arena.at(0), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(offset),
                                        capacity, &size),
                  RANKPIC_OK);
        ASSERT_EQ(size, length);
        EXPECT_TRUE(std::equal(want->stream.begin(), want->stream.end(), arena.at(offset))) << "capacity " << capacity;
      }
    }
    {  // A stream decoded into planes in the same memory.
      Arena arena;
      std::copy(want->stream.begin(), want->stream.end(), arena.at(offset));
      ASSERT_EQ(rankpic_decode_planes(arena.at(offset), length, arena.at(0), kPictureBytes), RANKPIC_OK);
      auto decoded = std::make_unique<Planes>();
      std::copy(arena.at(0), arena.at(0) + kPictureBytes, decoded->begin());
      EXPECT_TRUE(interleaved(*decoded) == want->reconstruction);
    }
    {  // The same interleaved.
      Arena arena;
      std::copy(want->stream.begin(), want->stream.end(), arena.at(offset));
      ASSERT_EQ(rankpic_decode(arena.at(offset), length, arena.at(0), kPictureBytes), RANKPIC_OK);
      EXPECT_TRUE(std::equal(want->reconstruction.begin(), want->reconstruction.end(), arena.at(0)));
    }
    {  // A picture encoded into its own memory, and the reconstruction over the picture.
      Arena arena;
      std::copy(picture.begin(), picture.end(), arena.at(0));
      std::vector<std::uint8_t> reconstruction(kPictureBytes);
      std::size_t size = 0;
      ASSERT_EQ(rankpic_encode(arena.at(0), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(offset),
                               RANKPIC_MAX_STREAM_BYTES, &size, reconstruction.data()),
                RANKPIC_OK);
      EXPECT_TRUE(std::equal(want->stream.begin(), want->stream.end(), arena.at(offset)));
      EXPECT_TRUE(std::ranges::equal(reconstruction, want->reconstruction));

      std::copy(picture.begin(), picture.end(), arena.at(0));
      std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
      ASSERT_EQ(rankpic_encode(arena.at(0), kPictureBytes, RANKPIC_ENCODER_STANDARD, stream.data(), stream.size(),
                               &size, arena.at(offset)),
                RANKPIC_OK);
      EXPECT_TRUE(std::equal(want->stream.begin(), want->stream.end(), stream.begin()));
      EXPECT_TRUE(std::equal(want->reconstruction.begin(), want->reconstruction.end(), arena.at(offset)));
    }
  }
}

TEST(Api, RefusesOutputsThatWouldOverwriteEachOther) {
  const Bytes picture = interleaved(*test_support::photograph("coffee"));
  Arena arena;
  std::fill(arena.bytes.begin(), arena.bytes.end(), std::uint8_t{0x5a});
  const auto untouched = [&arena] {
    return std::all_of(arena.bytes.begin(), arena.bytes.end(), [](std::uint8_t b) { return b == 0x5a; });
  };
  std::size_t size = 0;
  // Stream and reconstruction sharing memory: on each other, or overlapping by one byte at either end.
  for (const std::ptrdiff_t offset : {std::ptrdiff_t(0), std::ptrdiff_t(kPictureBytes) - 1, std::ptrdiff_t(-1000)}) {
    EXPECT_EQ(rankpic_encode(picture.data(), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(offset), 1001, &size,
                             arena.at(0)),
              RANKPIC_ERROR_INVALID_ARGUMENT)
        << "offset " << offset;
  }
  // Just touching is no overlap.
  EXPECT_EQ(rankpic_encode(picture.data(), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(-1000), 1000, &size,
                           arena.at(0)),
            RANKPIC_ERROR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(untouched()) << "a refused call writes nothing";

  // The stream's length stored inside the stream.
  auto* inside = reinterpret_cast<std::size_t*>(arena.at(-4096 + 64));
  EXPECT_EQ(rankpic_encode(picture.data(), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(-4096),
                           RANKPIC_MAX_STREAM_BYTES, inside, nullptr),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  auto planes = test_support::photograph("coffee");
  EXPECT_EQ(rankpic_encode_planes(planes->data(), kPictureBytes, RANKPIC_ENCODER_STANDARD, arena.at(-4096),
                                  RANKPIC_MAX_STREAM_BYTES, inside),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(untouched());

  // Pixels of a band inside the planes they move to or from.
  struct Case {
    std::ptrdiff_t rgb;  // where the band's pixels start, relative to the planes
    std::size_t count;
    int code;
  };
  for (const Case& c : {Case{10, 5, RANKPIC_ERROR_INVALID_ARGUMENT}, Case{-3, 2, RANKPIC_ERROR_INVALID_ARGUMENT},
                        Case{std::ptrdiff_t(kPictureBytes) - 1, 1, RANKPIC_ERROR_INVALID_ARGUMENT},
                        Case{-6, 2, RANKPIC_OK}, Case{std::ptrdiff_t(kPictureBytes), 2, RANKPIC_OK}}) {
    EXPECT_EQ(rankpic_planes_from_rgb(arena.at(c.rgb), 0, c.count, arena.at(0)), c.code) << c.rgb;
    EXPECT_EQ(rankpic_rgb_from_planes(arena.at(0), 0, c.count, arena.at(c.rgb)), c.code) << c.rgb;
  }
}

TEST(Api, EncodesOnManyThreadsAtOnceAsOnOne) {
  struct Job {
    Bytes picture;
    Encoder encoder;
    Bytes stream;  // from a single-threaded run
  };
  std::vector<Job> jobs;
  for (const std::string& name : test_support::photograph_names()) {
    for (const Encoder encoder : {Encoder::standard, Encoder::quality}) {
      Job job{interleaved(*test_support::photograph(name)), encoder, {}};
      job.stream = encode(job.picture, encoder).value().stream;
      jobs.push_back(std::move(job));
    }
  }

  // Every thread runs every job, each starting at a different one, so that
  // different pictures and both encoders are in flight at the same time.
  constexpr int kThreads = 6;
  std::vector<std::vector<Bytes>> streams(kThreads);
  std::vector<std::vector<bool>> round_trips(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&jobs, &streams, &round_trips, t] {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + std::size_t(t)) % jobs.size()];
          Result<Encoded> encoded = encode(job.picture, job.encoder);
          const Result<Bytes> decoded = decode(encoded->stream);
          round_trips[std::size_t(t)].push_back(decoded.ok() && decoded.value() == encoded->reconstruction);
          streams[std::size_t(t)].push_back(std::move(encoded->stream));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(streams[std::size_t(t)].size(), jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      const std::size_t j = (k + std::size_t(t)) % jobs.size();
      EXPECT_TRUE(streams[std::size_t(t)][k] == jobs[j].stream) << "thread " << t << ", job " << j;
      EXPECT_TRUE(round_trips[std::size_t(t)][k]) << "thread " << t << ", job " << j;
    }
  }
}

}  // namespace
}  // namespace rankpic
