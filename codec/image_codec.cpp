#include "codec/image_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "codec/band_ring.h"
#include "codec/color_transform.h"
#include "codec/interleave.h"
#include "codec/kernels.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/quality_encoder.h"

#if RANKPIC_X86_KERNELS
#include <immintrin.h>
#endif

// A build without threads (WebAssembly without shared memory) runs every call
// on the calling thread.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define RANKPIC_THREADS 0
#else
#define RANKPIC_THREADS 1
#endif

namespace rankpic {

namespace {

// The picture as a sequence of band jobs, plane after plane: job j is band
// j % kPlaneBands of plane j / kPlaneBands.
constexpr int kBandJobs = kPlaneCount * kPlaneBands;
constexpr int plane_of_job(int job) { return job / kPlaneBands; }
constexpr int first_row_of_job(int job) { return job % kPlaneBands * kBandRows; }

// The standard encoder's data-parallel stage for one band job: the colour
// transform of the band's rows in all three planes while plane 0 is coded,
// then the band's symbols.
struct EncodeBands {
  ImageBuffer& buffer;
  const std::uint8_t* rgb;  // interleaved input, or null: the planes hold RGB
  Kernels kernels = best_kernels();

  void operator()(int job, std::uint8_t* packed) const {
    const int p = plane_of_job(job), row = first_row_of_job(job);
    if (p == 0) {
      if (rgb) {
        yuv_from_interleaved_rows(rgb, buffer, row, kBandRows);
      } else {
        rgb_to_yuv_rows(buffer, row, kBandRows);
      }
    }
    find_symbols(plane_of(buffer, p), row, packed, kernels);
  }
};

// The decoder's data-parallel stage for one band job: the band's rows
// rebuilt, and in plane 2 the inverse transform in place of the band before,
// whose last row this band has just been rebuilt from (and of the last band
// with it).
struct DecodeBands {
  ImageBuffer& buffer;
  bool to_rgb_planes;  // else the planes are left holding Y, U, V
  Kernels kernels = best_kernels();

  void operator()(int job, const std::uint8_t* packed) const {
    const int p = plane_of_job(job), row = first_row_of_job(job);
    rebuild_rows(plane_of(buffer, p), row, packed, kernels);
    if (p != kPlaneCount - 1 || !to_rgb_planes) return;
    if (row > 0) yuv_to_rgb_rows(buffer, row - kBandRows, kBandRows);
    if (row + kBandRows == kImageHeight) yuv_to_rgb_rows(buffer, row, kBandRows);
  }
};

// Runs `worker` on a thread of its own, or returns false where none can be
// had; the caller then does all the work on its own.
template <typename Worker>
bool start_thread(std::thread& thread, Worker worker) {
#if RANKPIC_THREADS
  try {
    thread = std::thread(std::move(worker));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
#else
  (void)thread;
  (void)worker;
  return false;
#endif
}

void encode_standard(ImageBuffer& buffer, const std::uint8_t* rgb, RankModel& shared_model, BitWriter& shared_writer,
                     int threads) {
  const EncodeBands parallel{buffer, rgb};
  // Local copies whose addresses never escape, for the reason given at write_symbols.
  RankModel model = shared_model;
  BitWriter writer = shared_writer;
  std::thread helper;
  std::unique_ptr<BandRing> ring;
  if (threads > 1) {
    ring = std::make_unique<BandRing>(kBandJobs);
    if (!start_thread(helper, [&parallel, ring = ring.get()] {
          for (int job = 0; job < kBandJobs && ring->wait_for_room(job); ++job) {
            parallel(job, ring->slot(job));
            ring->hand_over(job);
          }
        })) {
      ring.reset();
    }
  }
  if (ring) {
    for (int job = 0; job < kBandJobs; ++job) {
      ring->wait_for_band(job);  // the producer never stops early
      write_symbols(ring->slot(job), first_row_of_job(job), model, writer);
      ring->release(job);
    }
    helper.join();
  } else {
    std::uint8_t packed[kPackedBandBytes]{};
    for (int job = 0; job < kBandJobs; ++job) {
      parallel(job, packed);
      write_symbols(packed, first_row_of_job(job), model, writer);
    }
  }
  shared_model = model;
  shared_writer = writer;
  flush_bits(shared_writer);  // on the caller's writer: the local one's address never escapes
}

// Copies a band's packed symbols into a ring slot for the other thread. The
// serial stage reads each band into a buffer of its own, which stays in its
// core's cache, and hands it over with streaming stores, which write whole
// lines without first fetching them. Written in place, every line of a slot
// had to be fetched back from the other core, which read it a few bands
// before: on this kind of virtual machine that slowed the serial stage by
// half in some runs, and two threads took longer than one.
void hand_band_over(std::uint8_t* slot, const std::uint8_t* band) {
#if RANKPIC_X86_KERNELS
  static_assert(kBandSamples % 16 == 0 && kPackedBandBytes % 16 == 0);
  for (int i = 0; i < kBandSamples; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(slot + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(band + i)));
  }
  _mm_sfence();  // before the hand-over's release: streaming stores are not ordered with it
#else
  std::memcpy(slot, band, kBandSamples);
#endif
}

// Decodes into the planes; with `rgb`, converts them to interleaved RGB there
// once the whole stream has been read without error (with two threads, half
// the rows each).
Status decode_standard(BitReader& shared_reader, RankModel& shared_model, ImageBuffer& buffer, bool to_rgb_planes,
                       std::uint8_t* rgb, int threads) {
  const DecodeBands parallel{buffer, to_rgb_planes};
  RankModel model = shared_model;
  BitReader reader = shared_reader;
  Status status = Status::ok;
  std::thread helper;
  std::unique_ptr<BandRing> ring;
  std::atomic<int> verdict{0};  // 0 until the stream has been read, then 1 whole, 2 not
  constexpr int kHalf = kImageHeight / 2;
  if (threads > 1) {
    ring = std::make_unique<BandRing>(kBandJobs);
    if (!start_thread(helper, [&parallel, &verdict, &buffer, rgb, ring = ring.get()] {
          for (int job = 0; job < kBandJobs && ring->wait_for_band(job); ++job) {
            parallel(job, ring->slot(job));
            ring->release(job);
          }
          if (!rgb) return;
          verdict.wait(0, std::memory_order_acquire);
          if (verdict.load(std::memory_order_acquire) == 1) interleaved_from_yuv_rows(buffer, rgb, 0, kHalf);
        })) {
      ring.reset();
    }
  }
  if (ring) {
    alignas(64) std::uint8_t band[kPackedBandBytes];
    for (int job = 0; job < kBandJobs && status == Status::ok; ++job) {
      status = read_symbols(first_row_of_job(job), model, reader, band);
      if (status != Status::ok) break;
      ring->wait_for_room(job);  // the consumer never stops early
      hand_band_over(ring->slot(job), band);
      ring->hand_over(job);
    }
    if (status != Status::ok) ring->stop();
    if (status == Status::ok && read_past_end(reader)) status = Status::stream_ends_early;
    verdict.store(status == Status::ok ? 1 : 2, std::memory_order_release);
    verdict.notify_one();
    if (rgb && status == Status::ok) {
      ring->wait_until_consumed(kBandJobs);
      interleaved_from_yuv_rows(buffer, rgb, kHalf, kImageHeight - kHalf);
    }
    helper.join();
  } else {
    std::uint8_t packed[kPackedBandBytes];
    for (int job = 0; job < kBandJobs && status == Status::ok; ++job) {
      status = read_symbols(first_row_of_job(job), model, reader, packed);
      if (status == Status::ok) parallel(job, packed);
    }
    if (status == Status::ok && read_past_end(reader)) status = Status::stream_ends_early;
    if (rgb && status == Status::ok) interleaved_from_yuv_rows(buffer, rgb, 0, kImageHeight);
  }
  shared_model = model;
  shared_reader = reader;
  return status;
}

// The reader does arithmetic on the input pointer, so an empty stream gets a
// real one. No stream needs more than RANKPIC_MAX_STREAM_BYTES; what follows is
// ignored anyway, and the reader's bit counts then stay far from overflowing.
BitReader reader_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNoBytes[1] = {};
  return bit_reader(bytes.empty() ? kNoBytes : bytes.data(),
                    std::min<std::size_t>(bytes.size(), RANKPIC_MAX_STREAM_BYTES));
}

}  // namespace

void encode_image(ImageBuffer& buffer, RankModel& model, BitWriter& writer) {
  encode_standard(buffer, nullptr, model, writer, 1);
}

Status decode_image(BitReader& reader, RankModel& model, ImageBuffer& buffer) {
  return decode_standard(reader, model, buffer, true, nullptr, 1);
}

std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out, int threads) {
  RankModel model;
  BitWriter writer = bit_writer(out, RANKPIC_MAX_STREAM_BYTES);
  if (encoder == RANKPIC_ENCODER_QUALITY) {
    encode_image_for_quality(buffer, model, writer);
  } else {
    encode_standard(buffer, nullptr, model, writer, threads);
  }
  return writer.position;
}

std::size_t compress_image_into(ImageBuffer& buffer, rankpic_encoder encoder, std::uint8_t* out) {
  return compress_image_into(buffer, encoder, out, 1);
}

std::size_t compress_rgb_into(std::span<const std::uint8_t, kImageBytes> rgb, ImageBuffer& buffer,
                              rankpic_encoder encoder, std::uint8_t* out, int threads) {
  if (encoder == RANKPIC_ENCODER_QUALITY) {
    planes_from_rgb(rgb, buffer);
    return compress_image_into(buffer, encoder, out, threads);
  }
  RankModel model;
  BitWriter writer = bit_writer(out, RANKPIC_MAX_STREAM_BYTES);
  encode_standard(buffer, rgb.data(), model, writer, threads);
  return writer.position;
}

Status expand_image(std::span<const std::uint8_t> bytes, ImageBuffer& buffer, int threads) {
  RankModel model;
  BitReader reader = reader_of(bytes);
  return decode_standard(reader, model, buffer, true, nullptr, threads);
}

Status expand_image(std::span<const std::uint8_t> bytes, ImageBuffer& buffer) { return expand_image(bytes, buffer, 1); }

Status expand_to_rgb(std::span<const std::uint8_t> bytes, ImageBuffer& buffer, std::span<std::uint8_t, kImageBytes> rgb,
                     int threads) {
  RankModel model;
  BitReader reader = reader_of(bytes);
  return decode_standard(reader, model, buffer, false, rgb.data(), threads);
}

}  // namespace rankpic
