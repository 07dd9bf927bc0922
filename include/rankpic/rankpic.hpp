// rankpic: a lossy codec for true-colour pictures of exactly 640 x 400 pixels.
//
// The C++ interface: a thin layer written inline over the C calls of
// rankpic.h, so the library's binary interface stays C. Pictures are
// interleaved 8-bit RGB, row by row from the top, three bytes per pixel with no
// padding (kPictureBytes bytes), the layout image libraries hand out. Streams
// are the headerless bytes the rankpic program writes to "a".
//
// Errors come back as values: encode and decode never throw, print or exit,
// keep no global state and are safe to call from many threads at once.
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
enum class Encoder {
  standard = RANKPIC_ENCODER_STANDARD,  // the very bytes the rankpic program writes
  quality = RANKPIC_ENCODER_QUALITY,    // closer to the original picture at no more bits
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

struct Encoded {
  Bytes stream;
  Bytes reconstruction;  // what a decode of `stream` gives back, interleaved RGB
};

inline Error error_of(int code) noexcept { return Error{rankpic_status(code), rankpic_error_message(code)}; }

// Compresses a picture of exactly kPictureBytes bytes.
inline Result<Encoded> encode(const std::uint8_t* rgb, std::size_t rgb_size,
                              Encoder encoder = Encoder::standard) noexcept {
  try {
    Encoded encoded;
    encoded.stream.resize(kMaxStreamBytes);
    encoded.reconstruction.resize(kPictureBytes);
    std::size_t size = 0;
    if (int code = rankpic_encode(rgb, rgb_size, int(encoder), encoded.stream.data(), encoded.stream.size(), &size,
                                  encoded.reconstruction.data())) {
      return error_of(code);
    }
    encoded.stream.resize(size);
    return encoded;
  } catch (const std::bad_alloc&) {
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

// Any contiguous container of bytes: std::vector, std::array, std::span, Bytes.
template <class Container>
inline Result<Encoded> encode(const Container& rgb, Encoder encoder = Encoder::standard) noexcept {
  return encode(std::data(rgb), std::size(rgb), encoder);
}

// Expands a stream into a picture of kPictureBytes bytes. Bytes past the end of
// the picture's stream are ignored.
inline Result<Bytes> decode(const std::uint8_t* stream, std::size_t stream_size) noexcept {
  try {
    Bytes rgb(kPictureBytes);
    if (int code = rankpic_decode(stream, stream_size, rgb.data(), rgb.size())) return error_of(code);
    return rgb;
  } catch (const std::bad_alloc&) {
    return error_of(RANKPIC_ERROR_OUT_OF_MEMORY);
  }
}

template <class Container>
inline Result<Bytes> decode(const Container& stream) noexcept {
  return decode(std::data(stream), std::size(stream));
}

// The library's version, e.g. "0.1.0".
inline const char* version() noexcept { return rankpic_version(); }

}  // namespace rankpic
