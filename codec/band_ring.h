// Bands of packed symbols handed from one thread to another through a ring of
// a few buffers: the producer fills band j into slot j % kRingSlots while the
// consumer works on an earlier band, and waits only when the consumer is a
// whole ring behind. A band takes the serial stage some 10 to 20 µs, so a wait
// first spins for about that long, since waking a blocked thread costs about as
// much; only then does it block on the counter (a futex on Linux), so that a
// thread whose partner lost its core to other work gives its own away.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "codec/plane_encoder.h"

namespace rankpic {

class BandRing {
 public:
  static constexpr int kRingSlots = 8;

  std::uint8_t* slot(int band) { return slots_[band % kRingSlots]; }

  // Producer: waits until band j may be written; false once the consumer stopped.
  bool wait_for_room(int band) {
    spin_while([&] { return band - consumed_.load(std::memory_order_acquire) >= kRingSlots; });
    for (int done = consumed_.load(std::memory_order_acquire); band - done >= kRingSlots;
         done = consumed_.load(std::memory_order_acquire)) {
      if (stopped_.load(std::memory_order_acquire)) return false;
      consumed_.wait(done, std::memory_order_acquire);
    }
    return !stopped_.load(std::memory_order_acquire);
  }
  void hand_over(int band) {
    produced_.store(band + 1, std::memory_order_release);
    produced_.notify_one();
  }

  // Waits until the consumer has finished with `count` bands.
  void wait_until_consumed(int count) { wait_for_room(count + kRingSlots - 1); }

  // Consumer: waits until band j is there; false once the producer stopped.
  bool wait_for_band(int band) {
    spin_while([&] { return produced_.load(std::memory_order_acquire) <= band; });
    for (int ready = produced_.load(std::memory_order_acquire); ready <= band;
         ready = produced_.load(std::memory_order_acquire)) {
      if (stopped_.load(std::memory_order_acquire)) return false;
      produced_.wait(ready, std::memory_order_acquire);
    }
    return !stopped_.load(std::memory_order_acquire);
  }
  void release(int band) {
    consumed_.store(band + 1, std::memory_order_release);
    consumed_.notify_one();
  }

  // Either side gives up; the other's next wait returns false. The counters
  // are bumped so that a thread blocked on either wakes.
  void stop() {
    stopped_.store(true, std::memory_order_release);
    produced_.fetch_add(1 << 20, std::memory_order_acq_rel);
    produced_.notify_all();
    consumed_.fetch_add(1 << 20, std::memory_order_acq_rel);
    consumed_.notify_all();
  }

 private:
  template <typename Condition>
  static void spin_while(Condition condition) {
    for (int k = 0; k < 2048 && condition(); ++k) {
#if defined(__x86_64__) && defined(__SSE2__)
      _mm_pause();
#endif
    }
  }

  alignas(64) std::atomic<int> produced_{0};  // bands handed over
  alignas(64) std::atomic<int> consumed_{0};  // bands finished with
  std::atomic<bool> stopped_{false};
  alignas(64) std::uint8_t slots_[kRingSlots][kPackedBandBytes] = {};
};

}  // namespace rankpic
