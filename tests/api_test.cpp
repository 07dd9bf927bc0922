// The C++ interface: the same bytes and pictures as the codec underneath,
// errors as values, and no shared state between calls on different threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/image_codec.h"
#include "rankpic/rankpic.hpp"
#include "test_pictures.h"

namespace rankpic {
namespace {

// Written out pixel by pixel, as a check on the public band conversion too.
Bytes interleaved(const ImageBuffer& planes) {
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
      auto planes = std::make_unique<ImageBuffer>(*photograph);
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
    auto decoded = std::make_unique<ImageBuffer>();
    ASSERT_EQ(rankpic_decode_planes(want->stream.data(), want->stream.size(), decoded->data(), decoded->size()),
              RANKPIC_OK);
    EXPECT_TRUE(interleaved(*decoded) == want->reconstruction);
  }

  auto planes = std::make_unique<ImageBuffer>(*photograph);
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  std::size_t size = 0;
  EXPECT_EQ(rankpic_encode_planes(planes->data(), kImageBytes - 1, 0, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_PICTURE_SIZE);
  EXPECT_EQ(rankpic_encode_planes(nullptr, kImageBytes, 0, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_encode_planes(planes->data(), kImageBytes, 9, stream.data(), stream.size(), &size),
            RANKPIC_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rankpic_decode_planes(stream.data(), 0, planes->data(), planes->size()), RANKPIC_ERROR_STREAM_ENDS_EARLY);
  EXPECT_EQ(rankpic_decode_planes(stream.data(), 10, planes->data(), kImageBytes - 1), RANKPIC_ERROR_PICTURE_SIZE);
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

  // The codec's statuses leave the library as they are, in the words the
  // rankpic program has always used.
  struct Case {
    std::string stream;
    Status status;
    const char* message;
  };
  const Case cases[] = {
      {"", Status::stream_ends_early, "compressed stream ends early"},
      {std::string(1000, '\0'), Status::stream_ends_early, "compressed stream ends early"},
      {"previous a", Status::rank_past_list, "damaged compressed stream: rank past the end of the symbol list"},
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
  auto planes = std::make_unique<ImageBuffer>();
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
