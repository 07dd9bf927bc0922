// rankpic: a lossy codec for true-colour pictures of exactly 640 x 400 pixels.
//
// The C++ interface: a thin layer written inline over the C calls of
// rankpic.h, so the library's binary interface stays C. Pictures are 8-bit RGB
// in one of the layouts of Layout, with a row stride (0: no padding between
// rows); the plainest, and the default, is interleaved RGB of kPictureBytes
// bytes, the layout image libraries hand out. Streams are the headerless bytes
// the rankpic program writes to "a".
//
// Errors come back as values: encode and decode never throw, print or exit,
// keep no global state and are safe to call from many threads at once. The
// quality encoder keeps its working memory per thread (768,000 bytes from a
// thread's first quality encode until it ends; rankpic_encode in rankpic.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "rankpic/rankpic.h"

// C++17 is enough, so that a consumer compiles this header at its own standard.
#if __cplusplus < 201703L
#error "rankpic.hpp needs C++17 or later; the C interface, rankpic.h, needs only C99"
#endif

namespace rankpic {

inline constexpr int kPictureWidth = RANKPIC_WIDTH;
inline constexpr int kPictureHeight = RANKPIC_HEIGHT;
inline constexpr std::size_t kPictureBytes = RANKPIC_PICTURE_BYTES;
inline constexpr std::size_t kMaxStreamBytes = RANKPIC_MAX_STREAM_BYTES;  // no stream is longer

// Which encoder writes the stream. Every decoder reads the streams of both.
// standard: the very bytes the rankpic program writes, and the fastest encode.
// quality: closer to the original picture at no more bits, with no colour
// cast; the default here.
enum class Encoder {
  standard,
  quality,
};
static_assert(int(Encoder::standard) == RANKPIC_ENCODER_STANDARD && int(Encoder::quality) == RANKPIC_ENCODER_QUALITY);

// How the pixels lie in memory; rankpic.h's rankpic_layout says it in full.
enum class Layout {
  rgb = RANKPIC_LAYOUT_RGB,
  bgr = RANKPIC_LAYOUT_BGR,
  rgba = RANKPIC_LAYOUT_RGBA,  // the fourth byte ignored in, 255 out
  bgra = RANKPIC_LAYOUT_BGRA,
  planar = RANKPIC_LAYOUT_PLANAR,  // red, green and blue planes, each 400 rows of `stride`
};

// Why a call failed: one of the RANKPIC_ERROR_* codes and its sentence.
struct Error {
  rankpic_status code;
  const char* message;  // rankpic_error_message(code): static, never freed
};

// A value or the error that prevented it. Check ok() (or the bool conversion)
// before value(): value() of a failed result, or error() of a successful one,
// throws std::bad_variant_access, the one exception a correct caller never sees.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, error) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  const Error& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success with nothing to hand back, or the error: for calls that write into
// the caller's memory.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(error), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  // Of a failed result only; of a successful one it throws, as Result<T> does.
  const Error& error() const& {
    if (!failed_) throw std::bad_variant_access();
    return error_;
  }

 private:
  Error error_{RANKPIC_OK, nullptr};
  bool failed_ = false;
};

// Bytes whose storage is not zeroed when the vector grows: the calls below
// size a vector for the longest result and write what they need, so the pages
// past the end of a stream are never touched.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Bytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

inline Error error_of(rankpic_status code) noexcept { return Error{code, rankpic_error_message(code)}; }

// The bytes a picture in `layout` with `stride` spans; 0 for a stride shorter
// than a row.
inline std::size_t pixels_size(Layout layout, std::size_t stride = 0) noexcept {
  return rankpic_pixels_size(rankpic_layout(layout), stride);
}

// Compresses the picture at `pixels` (`size` bytes, at least
// pixels_size(layout, stride)) into a new stream.
inline Result<Bytes> encode(const std::uint8_t* pixels, std::size_t size, Layout layout = Layout::rgb,
                            std::size_t stride = 0, Encoder encoder = Encoder::quality) noexcept {
  try {
    Bytes stream(kMaxStreamBytes);
    std::size_t length = 0;
    if (rankpic_status code = rankpic_encode(pixels, size, rankpic_layout(layout), stride, rankpic_encoder(encoder),
                                             stream.data(), stream.size(), &length)) {
      return error_of(code);
    }
    stream.resize(length);
    return stream;
  } catch (const std::bad_alloc&) {
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

inline Result<Bytes> encode(const std::uint8_t* pixels, std::size_t size, Encoder encoder) noexcept {
  return encode(pixels, size, Layout::rgb, 0, encoder);
}

// Any contiguous container of bytes: std::vector, std::array, std::span, Bytes.
template <class Container>
inline Result<Bytes> encode(const Container& pixels, Layout layout, std::size_t stride = 0,
                            Encoder encoder = Encoder::quality) noexcept {
  return encode(std::data(pixels), std::size(pixels), layout, stride, encoder);
}

// Interleaved RGB with no padding.
template <class Container>
inline Result<Bytes> encode(const Container& pixels, Encoder encoder = Encoder::quality) noexcept {
  return encode(std::data(pixels), std::size(pixels), Layout::rgb, 0, encoder);
}

// Expands a stream into the caller's memory at `pixels` (`size` bytes, at
// least pixels_size(layout, stride)). Bytes past the end of the picture's
// stream are ignored. On an error the picture's bytes hold unspecified values;
// the padding between rows is never written.
inline Result<void> decode_into(const std::uint8_t* stream, std::size_t stream_size, std::uint8_t* pixels,
                                std::size_t size, Layout layout = Layout::rgb, std::size_t stride = 0) noexcept {
  if (rankpic_status code = rankpic_decode(stream, stream_size, pixels, size, rankpic_layout(layout), stride)) {
    return error_of(code);
  }
  return {};
}

// The same from and into contiguous containers (std::span<std::uint8_t> or a
// vector for the picture).
template <class Stream, class Pixels>
inline Result<void> decode_into(const Stream& stream, Pixels& pixels, Layout layout = Layout::rgb,
                                std::size_t stride = 0) noexcept {
  return decode_into(std::data(stream), std::size(stream), std::data(pixels), std::size(pixels), layout, stride);
}

// Expands a stream into a new picture of pixels_size(layout, stride) bytes;
// the padding between rows, if any, is zero.
inline Result<Bytes> decode(const std::uint8_t* stream, std::size_t stream_size, Layout layout = Layout::rgb,
                            std::size_t stride = 0) noexcept {
  try {
    const std::size_t size = pixels_size(layout, stride);
    if (size == 0) return error_of(RANKPIC_ERROR_INVALID_ARGUMENT);
    Bytes pixels;
    // The decoder writes every byte of the picture, so only padding needs a value.
    if (size == pixels_size(layout)) {
      pixels.resize(size);
    } else {
      pixels.resize(size, 0);
    }
    if (Result<void> done = decode_into(stream, stream_size, pixels.data(), size, layout, stride); !done) {
      return done.error();
    }
    return pixels;
  } catch (const std::bad_alloc&) {
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

template <class Container>
inline Result<Bytes> decode(const Container& stream, Layout layout = Layout::rgb, std::size_t stride = 0) noexcept {
  return decode(std::data(stream), std::size(stream), layout, stride);
}

// The library's version, e.g. "0.1.0".
inline const char* version() noexcept { return rankpic_version(); }

}  // namespace rankpic
