// rankpic: a codec for true-colour pictures of exactly 640 x 400 pixels.
//
// The C++ interface. Pictures are interleaved 8-bit RGB, row by row from the
// top, three bytes per pixel with no padding (kPictureBytes bytes), the layout
// image libraries hand out. Streams are the headerless bytes the rankpic
// program writes to "a".
//
// Errors come back as values: encode and decode never throw, print or exit,
// keep no global state and are safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rankpic/rankpic.h"

namespace rankpic {

inline constexpr int kPictureWidth = RANKPIC_WIDTH;
inline constexpr int kPictureHeight = RANKPIC_HEIGHT;
inline constexpr std::size_t kPictureBytes = RANKPIC_PICTURE_BYTES;
inline constexpr std::size_t kMaxStreamSize = RANKPIC_MAX_STREAM_BYTES;  // no stream is longer

// Which encoder writes the stream. Every decoder reads the streams of both.
enum class Encoding {
  standard,  // the very bytes the rankpic program writes
  quality,   // closer to the original picture at no more bits
};

// The same values as the C interface's RANKPIC_ERROR_* codes.
enum class ErrorCode {
  invalid_argument = RANKPIC_ERROR_INVALID_ARGUMENT,
  picture_size = RANKPIC_ERROR_PICTURE_SIZE,
  buffer_too_small = RANKPIC_ERROR_BUFFER_TOO_SMALL,
  out_of_memory = RANKPIC_ERROR_OUT_OF_MEMORY,
  stream_ends_early = RANKPIC_ERROR_STREAM_ENDS_EARLY,
  rank_past_list = RANKPIC_ERROR_RANK_PAST_LIST,
  escape_of_listed_symbol = RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL,
  upper_in_first_row = RANKPIC_ERROR_UPPER_IN_FIRST_ROW,
};

struct Error {
  ErrorCode code;
  std::string message;  // one sentence, e.g. "compressed stream ends early"
};

// A value or the error that prevented it. Check ok() (or the bool conversion)
// before value(): value() of a failed result, or error() of a successful one,
// throws std::bad_variant_access, the one exception a correct caller never sees.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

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

struct Encoded {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> reconstruction;  // what a decode of `stream` gives back, interleaved RGB
};

// Compresses a picture of exactly kPictureBytes bytes.
RANKPIC_API Result<Encoded> encode(std::span<const std::uint8_t> rgb, Encoding encoding = Encoding::standard) noexcept;

// Expands a stream into a picture of kPictureBytes bytes. Bytes past the end of
// the picture's stream are ignored.
RANKPIC_API Result<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream) noexcept;

// The library's version, e.g. "0.1.0".
inline const char* version() noexcept { return rankpic_version(); }

}  // namespace rankpic
