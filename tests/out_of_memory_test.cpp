// The library when memory runs out: through the C interface an allocation
// that fails comes back as RANKPIC_ERROR_OUT_OF_MEMORY, never as an exception
// across the C boundary (which would end the caller's process), and the C++
// layer turns its own failed allocations into the same code. And where the
// library allocates: the quality encoder once for each thread, at its first
// quality encode; no other call, and none of that thread's later ones.
//
// A program of its own: it replaces the global operator new with one that
// refuses every request while armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif
#include <new>
#include <thread>
#include <vector>

#include "rankpic/rankpic.hpp"

namespace {

std::atomic<bool> g_refusing{false};
std::atomic<int> g_refused{0};

// Over-aligned blocks: Windows' C library has no aligned_alloc, and its
// aligned blocks go back through a call of their own.
#ifdef _WIN32
void* allocate_aligned(std::size_t size, std::size_t alignment) { return _aligned_malloc(size, alignment); }
void free_aligned(void* p) { _aligned_free(p); }
#else
void* allocate_aligned(std::size_t size, std::size_t alignment) { return std::aligned_alloc(alignment, size); }
void free_aligned(void* p) { std::free(p); }
#endif

void* allocate(std::size_t size, std::size_t alignment) {
  if (g_refusing.load()) {
    ++g_refused;
    throw std::bad_alloc();
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  if (void* p = alignment <= alignof(std::max_align_t) ? std::malloc(rounded) : allocate_aligned(rounded, alignment)) {
    return p;
  }
  throw std::bad_alloc();
}

// Refuses every allocation while it lives; counts the refusals.
class Refusing {
 public:
  Refusing() {
    g_refused = 0;
    g_refusing = true;
  }
  ~Refusing() { g_refusing = false; }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, std::size_t(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, std::size_t(alignment)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }

namespace {

std::vector<std::uint8_t> gradient() {
  std::vector<std::uint8_t> rgb(RANKPIC_PICTURE_BYTES);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i / 3 % 640 * 255 / 639 + i % 3 * 40);
  return rgb;
}

rankpic_status encode_quality(const std::vector<std::uint8_t>& picture, std::vector<std::uint8_t>& stream,
                              std::size_t& size) {
  return rankpic_encode(picture.data(), picture.size(), RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_QUALITY, stream.data(),
                        stream.size(), &size);
}

// The quality encoder keeps its working memory per thread from the thread's
// first quality encode on, so each test that needs a first one runs it on a
// thread of its own, started before any allocation is refused.
template <class Work>
void on_new_thread(Work work) {
  std::thread thread(work);
  thread.join();
}

TEST(OutOfMemory, TheQualityEncoderReportsItThroughTheCInterface) {
  const std::vector<std::uint8_t> picture = gradient();
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  std::size_t size = 0;
  rankpic_status refused{}, again{};
  int refusals = 0;
  on_new_thread([&] {
    {
      const Refusing refusing;
      refused = encode_quality(picture, stream, size);
      refusals = g_refused.load();
    }
    // Nothing is left broken: with memory, the same call on the same thread
    // succeeds.
    again = encode_quality(picture, stream, size);
  });
  ASSERT_GT(refusals, 0) << "the quality encoder asked for no memory: this test shows nothing";
  EXPECT_EQ(refused, RANKPIC_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(again, RANKPIC_OK);
}

TEST(OutOfMemory, AFailedQualityEncodeWritesNothing) {
  const std::vector<std::uint8_t> picture = gradient();
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES, 0xA5);
  const std::vector<std::uint8_t> untouched = stream;
  std::size_t size = 12345;
  rankpic_status code{};
  on_new_thread([&] {
    const Refusing refusing;
    code = encode_quality(picture, stream, size);
  });
  ASSERT_EQ(code, RANKPIC_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(size, 12345u);
  EXPECT_TRUE(stream == untouched);
}

TEST(OutOfMemory, AThreadsLaterQualityEncodesAllocateNothing) {
  // Its first quality encode takes the thread's working memory; the later
  // ones succeed with every allocation refused, with the same stream.
  const std::vector<std::uint8_t> picture = gradient();
  std::vector<std::uint8_t> first(RANKPIC_MAX_STREAM_BYTES), later(RANKPIC_MAX_STREAM_BYTES);
  std::size_t first_size = 0, later_size = 0;
  rankpic_status first_code{}, later_code{};
  int refusals = -1;
  on_new_thread([&] {
    first_code = encode_quality(picture, first, first_size);
    {
      const Refusing refusing;
      later_code = encode_quality(picture, later, later_size);
      refusals = g_refused.load();
    }
  });
  ASSERT_EQ(first_code, RANKPIC_OK);
  EXPECT_EQ(later_code, RANKPIC_OK);
  EXPECT_EQ(refusals, 0);
  ASSERT_EQ(later_size, first_size);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + std::ptrdiff_t(first_size), later.begin()));
}

TEST(OutOfMemory, TheStandardEncoderAndTheDecoderAllocateNothing) {
  const std::vector<std::uint8_t> picture = gradient();
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  std::vector<std::uint8_t> pixels(4 * RANKPIC_PICTURE_BYTES);
  std::size_t size = 0;
  rankpic_status encoded{}, decoded{};
  int refusals = -1;
  on_new_thread([&] {
    const Refusing refusing;
    encoded = rankpic_encode(picture.data(), picture.size(), RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD,
                             stream.data(), stream.size(), &size);
    decoded = rankpic_decode(stream.data(), size, pixels.data(), pixels.size(), RANKPIC_LAYOUT_BGRA, 0);
    refusals = g_refused.load();
  });
  EXPECT_EQ(encoded, RANKPIC_OK);
  EXPECT_EQ(decoded, RANKPIC_OK);
  EXPECT_EQ(refusals, 0);
}

TEST(OutOfMemory, NoCallLetsAnExceptionOut) {
  // Whatever each call allocates, its outcome comes back as a code: the
  // process is still here to compare it.
  const std::vector<std::uint8_t> picture = gradient();
  std::vector<std::uint8_t> stream(RANKPIC_MAX_STREAM_BYTES);
  std::size_t size = 0;
  ASSERT_EQ(rankpic_encode(picture.data(), picture.size(), RANKPIC_LAYOUT_RGB, 0, RANKPIC_ENCODER_STANDARD,
                           stream.data(), stream.size(), &size),
            RANKPIC_OK);
  std::vector<std::uint8_t> pixels(4 * RANKPIC_PICTURE_BYTES);
  for (const rankpic_layout layout : {RANKPIC_LAYOUT_RGB, RANKPIC_LAYOUT_BGRA, RANKPIC_LAYOUT_PLANAR}) {
    rankpic_status encoded, decoded;
    std::size_t again = 0;
    {
      const Refusing refusing;
      encoded = rankpic_encode(pixels.data(), pixels.size(), layout, 0, RANKPIC_ENCODER_STANDARD, stream.data(),
                               stream.size(), &again);
      // The stream just written, or the first one where that call failed.
      decoded =
          rankpic_decode(stream.data(), encoded == RANKPIC_OK ? again : size, pixels.data(), pixels.size(), layout, 0);
    }
    EXPECT_TRUE(encoded == RANKPIC_OK || encoded == RANKPIC_ERROR_OUT_OF_MEMORY) << encoded;
    EXPECT_TRUE(decoded == RANKPIC_OK || decoded == RANKPIC_ERROR_OUT_OF_MEMORY) << decoded;
  }
}

TEST(OutOfMemory, TheCppLayerReportsItsOwnBuffersAsErrors) {
  const std::vector<std::uint8_t> picture = gradient();
  const rankpic::Result<rankpic::Bytes> stream = rankpic::encode(picture, rankpic::Encoder::standard);
  ASSERT_TRUE(stream.ok());
  bool encoded, decoded;
  rankpic_status encode_code{}, decode_code{};
  {
    const Refusing refusing;
    const rankpic::Result<rankpic::Bytes> again = rankpic::encode(picture, rankpic::Encoder::standard);
    const rankpic::Result<rankpic::Bytes> pixels = rankpic::decode(stream.value());
    encoded = again.ok();
    decoded = pixels.ok();
    if (!encoded) encode_code = again.error().code;
    if (!decoded) decode_code = pixels.error().code;
  }
  EXPECT_FALSE(encoded);
  EXPECT_EQ(encode_code, RANKPIC_ERROR_OUT_OF_MEMORY);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(decode_code, RANKPIC_ERROR_OUT_OF_MEMORY);
}

}  // namespace
