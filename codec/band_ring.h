// Bands of packed symbols handed from one thread to another through a ring of
// a few buffers: the producer fills band j into slot j % kRingSlots while the
// consumer works on an earlier band. One side is the serial stage, ten times
// slower than the other, so the faster side keeps catching up and waiting.
// Waking a thread that sleeps costs several microseconds, most of a band's
// work, and more on a virtual machine; so a waiting side asks to be woken
// only once a batch of bands is ready for it (or room for a batch), and the
// other side wakes it only then: a few wake-ups a picture, not one a band.
// A wait blocks on the counter (a futex on Linux) rather than spinning, since
// the two threads may share a core with other work.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "codec/plane_encoder.h"

namespace rankpic {

// A count one thread raises and another waits on.
class BandCount {
 public:
  int load() const { return value_.load(std::memory_order_acquire); }

  void raise_to(int value) {
    value_.store(value, std::memory_order_seq_cst);
    if (value >= wake_at_.load(std::memory_order_seq_cst)) value_.notify_one();
  }

  // Returns once the count reaches `need` (or `stopped` holds), sleeping until
  // it reaches `wake_at` if it has to sleep.
  template <typename Stopped>
  void wait_for(int need, int wake_at, Stopped stopped) {
    if (load() >= need) return;
    wake_at_.store(std::max(need, wake_at), std::memory_order_seq_cst);
    for (int seen = value_.load(std::memory_order_seq_cst); seen < need && !stopped();
         seen = value_.load(std::memory_order_seq_cst)) {
      value_.wait(seen, std::memory_order_seq_cst);
    }
  }

  // Wakes a waiter whatever it waits for: the count jumps past anything it
  // could need, since a sleeper wakes for good only on a change.
  void wake() {
    value_.fetch_add(1 << 20, std::memory_order_seq_cst);
    value_.notify_all();
  }

 private:
  std::atomic<int> value_{0};
  std::atomic<int> wake_at_{0};
};

class BandRing {
 public:
  static constexpr int kRingSlots = 8;
  static constexpr int kBatch = 4;  // bands, or free slots, a woken side gets to work on

  explicit BandRing(int bands) : bands_(bands) {}

  std::uint8_t* slot(int band) { return slots_[band % kRingSlots]; }

  // Producer: waits until band j may be written; false once the consumer stopped.
  bool wait_for_room(int band) {
    consumed_.wait_for(band - kRingSlots + 1, band - kRingSlots + kBatch, [this] { return stopped(); });
    return !stopped();
  }
  void hand_over(int band) { produced_.raise_to(band + 1); }

  // Consumer: waits until band j is there; false once the producer stopped.
  bool wait_for_band(int band) {
    produced_.wait_for(band + 1, std::min(band + kBatch, bands_), [this] { return stopped(); });
    return !stopped();
  }
  void release(int band) { consumed_.raise_to(band + 1); }

  // Waits until the consumer has finished with `count` bands.
  void wait_until_consumed(int count) {
    consumed_.wait_for(count, count, [this] { return stopped(); });
  }

  // Either side gives up; the other's next wait returns false.
  void stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    produced_.wake();
    consumed_.wake();
  }

 private:
  bool stopped() const { return stopped_.load(std::memory_order_seq_cst); }

  const int bands_;
  alignas(64) BandCount produced_;  // bands handed over
  alignas(64) BandCount consumed_;  // bands finished with
  std::atomic<bool> stopped_{false};
  alignas(64) std::uint8_t slots_[kRingSlots][kPackedBandBytes] = {};
};

}  // namespace rankpic
