/*
 * Words refusals of a picture's size and decode memory, and reads input through a byte counter.
 * Input hands out peeked bytes before it reads the file again, so peeking never loses data. Only
 * read adds to the count and checks the limit. A failed read keeps its errno, and a read that
 * asked past the limit sets a flag; why_short uses both to explain a short read.
 */
#include "picture_files/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture_files/file_io.h"
#include "picture_files/picture.h"

namespace rankpic {

// Uses the largest unit that divides the count exactly: 3145728 gives "3 MiB", 2048 gives "2 KiB",
// but 1536 gives "1536 bytes".
std::string bytes_in_words(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string size_refusal(std::uint64_t width, std::uint64_t height, const ReadLimits& limits) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // The checks run in order: empty, then a side too long, then too many pixels, and only then the
  // caller's check_size.
  if (width == 0 || height == 0) return size + ": an empty picture";
  if (width > limits.max_side || height > limits.max_side) {
    return size + " is larger than the limit of " + std::to_string(limits.max_side) + " pixels a side";
  }
  // Both sides are below 2^32, so the product does not overflow.
  if (width * height > limits.max_pixels) {
    return size + " is larger than the limit of " + std::to_string(limits.max_pixels) + " pixels";
  }
  return limits.check_size ? limits.check_size(std::uint32_t(width), std::uint32_t(height)) : std::string();
}

std::string decode_memory_refusal(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                                  const std::string& what, const ReadLimits& limits) {
  // An empty string means decoding may go ahead. The MiB figure rounds up, so 1048577 bytes reads
  // as 2 MiB.
  if (bytes <= limits.max_decode_bytes) return {};
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return std::to_string(width) + " x " + std::to_string(height) + " " + what + ": decoding it takes " +
         std::to_string((bytes + kMiB - 1) / kMiB) + " MiB, more than the limit of " +
         bytes_in_words(limits.max_decode_bytes);
}

Input::Input(std::FILE* file, std::uint64_t limit) : file_(file), limit_(limit), limit_words_("of input") {}

std::span<const std::uint8_t> Input::peek(std::size_t count) {
  const std::size_t have = peeked_.size() - peeked_taken_;
  // Refills only when too few untaken bytes remain; a recorded error or end of file stops further
  // reads.
  if (have < count && !error_ && !std::feof(file_)) {
    // Only the untaken bytes need keeping.
    peeked_.erase(peeked_.begin(), peeked_.begin() + std::ptrdiff_t(peeked_taken_));
    peeked_taken_ = 0;
    // If 3 untaken bytes remain and 12 are wanted, 9 more are read after them.
    const std::size_t old = peeked_.size();
    peeked_.resize(count);
    const std::size_t got = fread_waiting(peeked_.data() + old, count - old, file_);
    peeked_.resize(old + got);
    // If errno is 0, EIO is kept, so error_ still marks the failure.
    if (got < count - old && std::ferror(file_)) error_ = errno ? errno : EIO;
  }
  const std::size_t available = std::min(count, peeked_.size() - peeked_taken_);
  return {peeked_.data() + peeked_taken_, available};
}

std::size_t Input::read(void* data, std::size_t count) {
  // Peeked bytes count only here, so peeking does not use up the limit.
  if (consumed_ >= limit_) {
    if (count > 0) limit_reached_ = true;
    return 0;
  }
  // With limit 100, consumed 95 and count 10, only 5 are read. If the input ends at 98, the flag
  // stays clear and why_short reports the end of the input.
  const bool clipped = count > limit_ - consumed_;
  if (clipped) count = std::size_t(limit_ - consumed_);
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  if (peeked_taken_ < peeked_.size()) {
    done = std::min(count, peeked_.size() - peeked_taken_);
    std::memcpy(out, peeked_.data() + peeked_taken_, done);
    peeked_taken_ += done;
  }
  if (done < count && !error_) {
    const std::size_t got = fread_waiting(out + done, count - done, file_);
    if (got < count - done && std::ferror(file_)) error_ = errno ? errno : EIO;
    done += got;
  }
  consumed_ += done;
  // The reader wanted more than the limit allows, and the input had it.
  if (clipped && consumed_ == limit_) limit_reached_ = true;
  return done;
}

void Input::read_rest(std::uint64_t most, std::vector<std::uint8_t>& bytes) {
  // Reads in 64 KiB pieces so the vector grows with the bytes that arrive, not to `most` at once.
  // Any short piece means end, limit or error, and the vector is trimmed to what came.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::uint64_t taken = 0;
  while (taken < most) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPiece, most - taken));
    const std::size_t old = bytes.size();
    bytes.resize(old + want);
    const std::size_t got = read(bytes.data() + old, want);
    bytes.resize(old + got);
    taken += got;
    if (got < want) return;
  }
}

void Input::set_limit(std::uint64_t limit, std::string_view what) {
  // Keeping the limit at least consumed_ stops limit_ - consumed_ in read from wrapping. Clearing
  // the flag keeps an old limit's hit from being blamed on the new one.
  limit_ = std::max(limit, consumed_);
  limit_words_ = what;
  limit_reached_ = false;
}

std::string Input::read_error() const { return error_ ? std::strerror(error_) : ""; }

std::string Input::why_short(std::string_view short_input) const {
  // A read error comes before the limit, and the limit before the caller's text; for example "more
  // than 64 KiB before the pixels".
  if (error_) return std::strerror(error_);
  if (limit_reached_) return "more than " + bytes_in_words(limit_) + " " + limit_words_;
  return std::string(short_input);
}

}  // namespace rankpic
