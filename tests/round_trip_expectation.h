// The check every encoder must pass, shared by the tests of both encoders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/picture_codec.h"
#include "test_pictures.h"

namespace rankpic::test_support {

// Encodes `picture` twice and decodes the stream: the encoding must be
// deterministic and the decoder must rebuild exactly the encoder's reconstruction.
inline void expect_decodes_to_reconstruction(const std::string& name, const Planes& picture, rankpic_encoder encoder) {
  auto reconstruction = std::make_unique<Planes>(picture);
  const std::vector<std::uint8_t> stream = test_support::compress(*reconstruction, encoder);
  ASSERT_LE(stream.size(), kMaxStreamBytes) << name;

  auto decoded = std::make_unique<Planes>();
  ASSERT_EQ(decode_picture(stream, decoded->data(), {PixelOrder::planar, kPictureWidth}), Status::ok) << name;
  EXPECT_TRUE(*decoded == *reconstruction) << name << ": decoder and encoder disagree";

  auto again = std::make_unique<Planes>(picture);
  EXPECT_EQ(test_support::compress(*again, encoder), stream) << name << ": encoding is not deterministic";
}

}  // namespace rankpic::test_support
