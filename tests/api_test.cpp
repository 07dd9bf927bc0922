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

std::vector<std::uint8_t> interleaved(const ImageBuffer& planes) {
  std::vector<std::uint8_t> rgb(kPictureBytes);
  for (int i = 0; i < kPlaneSize; ++i) {
    for (int c = 0; c < kPlaneCount; ++c) rgb[std::size_t(3 * i + c)] = plane_of(planes, c)[i];
  }
  return rgb;
}

const char* const kPhotographs[] = {"astronaut", "chelsea", "coffee", "motorcycle_left"};

TEST(Api, GivesTheCodecsStreamAndReconstructionForBothEncoders) {
  for (const char* name : {"astronaut", "coffee"}) {
    for (const auto& [encoding, encoder] :
         {std::pair{Encoding::standard, Encoder::standard}, std::pair{Encoding::quality, Encoder::quality}}) {
      auto planes = testing::photograph(name);
      const std::vector<std::uint8_t> picture = interleaved(*planes);
      const std::vector<std::uint8_t> stream = compress_image(*planes, encoder);  // planes become the reconstruction

      const Result<Encoded> encoded = encode(picture, encoding);
      ASSERT_TRUE(encoded.ok()) << encoded.error().message;
      EXPECT_TRUE(encoded->stream == stream) << name;
      EXPECT_TRUE(encoded->reconstruction == interleaved(*planes)) << name;

      const Result<std::vector<std::uint8_t>> decoded = decode(encoded->stream);
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_TRUE(decoded.value() == encoded->reconstruction) << name;
    }
  }
}

TEST(Api, PlanarCallsGiveTheSameStreamsAndPictures) {
  const auto photograph = testing::photograph("chelsea");
  const std::vector<std::uint8_t> picture = interleaved(*photograph);
  for (const int encoder : {RANKPIC_ENCODER_STANDARD, RANKPIC_ENCODER_QUALITY}) {
    const Result<Encoded> want =
        encode(picture, encoder == RANKPIC_ENCODER_QUALITY ? Encoding::quality : Encoding::standard);
    ASSERT_TRUE(want.ok());
    // Room for the longest stream: written in place. Exactly enough room, or
    // one byte less: through a buffer of the codec's own.
    for (const std::size_t capacity :
         {std::size_t{RANKPIC_MAX_STREAM_BYTES}, want->stream.size(), want->stream.size() - 1}) {
      auto planes = std::make_unique<ImageBuffer>(*photograph);
      std::vector<std::uint8_t> stream(capacity);
      std::size_t size = 0;
      const int code = rankpic_encode_planes(planes->data(), planes->size(), encoder, stream.data(), capacity, &size);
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
    EXPECT_EQ(encoded.error().code, ErrorCode::picture_size);
    EXPECT_EQ(encoded.error().message,
              "picture of " + std::to_string(size) + " bytes, expected 640 x 400 x 3 = 768000");
  }
  const Result<Encoded> unknown = encode(std::vector<std::uint8_t>(kPictureBytes), Encoding(7));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::invalid_argument);

  struct Case {
    std::string stream;
    ErrorCode code;
    Status status;
  };
  const Case cases[] = {
      {"", ErrorCode::stream_ends_early, Status::stream_ends_early},
      {std::string(1000, '\0'), ErrorCode::stream_ends_early, Status::stream_ends_early},
      {"previous a", ErrorCode::rank_past_list, Status::rank_past_list},
  };
  for (const Case& c : cases) {
    const Result<std::vector<std::uint8_t>> decoded =
        decode(std::span(reinterpret_cast<const std::uint8_t*>(c.stream.data()), c.stream.size()));
    ASSERT_FALSE(decoded.ok()) << c.stream;
    EXPECT_EQ(decoded.error().code, c.code);
    EXPECT_EQ(decoded.error().message, status_message(c.status)) << "the words the rankpic program has always used";
    EXPECT_STREQ(rankpic_error_message(int(c.code)), status_message(c.status));
  }
}

TEST(Api, EncodesOnManyThreadsAtOnceAsOnOne) {
  struct Job {
    std::vector<std::uint8_t> picture;
    Encoding encoding;
    std::vector<std::uint8_t> stream;  // from a single-threaded run
  };
  std::vector<Job> jobs;
  for (const char* name : kPhotographs) {
    for (const Encoding encoding : {Encoding::standard, Encoding::quality}) {
      Job job{interleaved(*testing::photograph(name)), encoding, {}};
      job.stream = encode(job.picture, encoding).value().stream;
      jobs.push_back(std::move(job));
    }
  }

  // Every thread runs every job, each starting at a different one, so that
  // different pictures and both encoders are in flight at the same time.
  constexpr int kThreads = 6;
  std::vector<std::vector<std::vector<std::uint8_t>>> streams(kThreads);
  std::vector<std::vector<bool>> round_trips(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&jobs, &streams, &round_trips, t] {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const Job& job = jobs[(k + std::size_t(t)) % jobs.size()];
          Result<Encoded> encoded = encode(job.picture, job.encoding);
          const Result<std::vector<std::uint8_t>> decoded = decode(encoded->stream);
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
