// Bands of packed symbols handed from one thread to another through a ring of
// a few buffers: the producer fills band j into slot j % kRingSlots while the
// consumer works on an earlier band, and waits only when the consumer is a
// whole ring behind. Waiting blocks on the counters (a futex on Linux) rather
// than spinning, since the other thread may share its core with other work.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/plane_encoder.h"

namespace rankpic {

class BandRing {
 public:
  static constexpr int kRingSlots = 4;

  std::uint8_t* slot(int band) { return slots_[band % kRingSlots]; }

  // Producer: waits until band j may be written; false once the consumer stopped.
  bool wait_for_room(int band) {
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

  // Consumer: waits until band j is there; false once the producer stopped.
  bool wait_for_band(int band) {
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
  alignas(64) std::atomic<int> produced_{0};  // bands handed over
  alignas(64) std::atomic<int> consumed_{0};  // bands finished with
  std::atomic<bool> stopped_{false};
  alignas(64) std::uint8_t slots_[kRingSlots][kPackedBandBytes] = {};
};

}  // namespace rankpic
