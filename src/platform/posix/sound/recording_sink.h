#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/sound/wav_recorder.h"

namespace foxtone {

// Samples from the render thread to a writer; one producer, one consumer, never blocking.
// Besides samples it carries runs of silence by their length, so hours of an idle stream cost
// nothing to pass on.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);

  // Render thread: all or nothing, so the recording never holds half a block.
  bool Push(std::span<const std::int16_t> samples);
  bool PushSilence(std::int64_t count);

  // Writer thread: hands everything waiting to `samples(span)` and `silence(count)` in order.
  template <typename Samples, typename Silence>
  void Drain(Samples&& samples, Silence&& silence);

 private:
  // A run of silence, placed before the sample at `at` (a count of samples pushed).
  struct Gap {
    std::size_t at = 0;
    std::int64_t count = 0;
  };
  static constexpr std::size_t kGaps = 64;

  std::vector<std::int16_t> samples_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::vector<Gap> gaps_;
  std::atomic<std::size_t> gapHead_{0};
  std::atomic<std::size_t> gapTail_{0};
};

// The recording: the render thread pushes what it sends to the device, a writer thread of its
// own puts it into the WAV file, so no file I/O ever waits in the render thread.
class RecordingSink {
 public:
  // Throws std::runtime_error when the file cannot be created, FileExistsError when it exists
  // and `existing` refuses it.
  RecordingSink(const std::string& path, int sampleRate, ExistingFile existing);
  ~RecordingSink();
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  // Render thread. What does not fit into the ring is counted as dropped.
  void Push(std::span<const std::int16_t> samples);
  void PushSilence(std::int64_t count);

  // Writes what is waiting, stops the writer and finalizes the file. Idempotent.
  void Finish();

  std::int64_t DroppedSamples() const { return ringDropped_.load() + recordDropped_.load(); }
  // The first write error (an errno value), 0 while none happened.
  int WriteError() const { return writeError_.load(); }

 private:
  void WriterLoop();

  WavRecorder recorder_;
  SampleRing ring_;
  std::atomic<std::int64_t> ringDropped_{0};
  std::atomic<std::int64_t> recordDropped_{0};
  std::atomic<int> writeError_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under mutex_
  bool finished_ = false;
  std::thread writer_;
};

template <typename Samples, typename Silence>
void SampleRing::Drain(Samples&& samples, Silence&& silence) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  const std::size_t gapHead = gapHead_.load(std::memory_order_acquire);
  std::size_t gapTail = gapTail_.load(std::memory_order_relaxed);
  auto pass = [&](std::size_t until) {
    while (tail < until) {
      const std::size_t at = tail % samples_.size();
      const std::size_t piece = std::min(until - tail, samples_.size() - at);
      samples(std::span<const std::int16_t>(&samples_[at], piece));
      tail += piece;
    }
  };
  for (; gapTail != gapHead; ++gapTail) {
    const Gap& gap = gaps_[gapTail % kGaps];
    pass(gap.at);
    silence(gap.count);
  }
  pass(head);
  gapTail_.store(gapTail, std::memory_order_release);
  tail_.store(tail, std::memory_order_release);
}

}  // namespace foxtone
