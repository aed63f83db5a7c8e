/*
 * Records samples to a file without making the caller wait for the disk. Samples go into a ring
 * and silences into a list of gaps beside it; a writer thread drains both into the recorder at a
 * fixed interval. What does not fit is dropped and counted. Finishing stops the writer after one
 * more drain and then finalizes the file.
 */
#include "platform/posix/sound/recording_sink.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/posix/process/quiet_thread.h"

namespace foxtone {

namespace {
// About 5 s of samples.
constexpr std::size_t kRingSamples = std::size_t{1} << 18;
constexpr auto kWriterInterval = std::chrono::milliseconds(100);
}  // namespace

SampleRing::SampleRing(std::size_t capacity) : samples_(capacity), gaps_(kGaps) {}

// Takes the whole block or nothing. head_ counts on past the capacity and the modulo finds the
// slot: with 8 slots, head 10 and tail 5, a block of 3 lands in slots 2 to 4 and one of 4 is
// refused.
bool SampleRing::Push(std::span<const std::int16_t> samples) {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  if (samples_.size() - (head - tail) < samples.size()) return false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples_[(head + i) % samples_.size()] = samples[i];
  }
  // Released after the copies, so a reader that acquires the new head also sees the samples.
  head_.store(head + samples.size(), std::memory_order_release);
  return true;
}

// Silence uses no room in the ring: 48000 samples of it after 480 pushed ones are the single entry
// {480, 48000}. The relaxed read of head_ relies on running on the thread that calls Push.
bool SampleRing::PushSilence(std::int64_t count) {
  const std::size_t gapHead = gapHead_.load(std::memory_order_relaxed);
  const std::size_t gapTail = gapTail_.load(std::memory_order_acquire);
  const std::size_t at = head_.load(std::memory_order_relaxed);
  if (gapHead - gapTail >= kGaps) return false;
  gaps_[gapHead % kGaps] = Gap{at, count};
  gapHead_.store(gapHead + 1, std::memory_order_release);
  return true;
}

RecordingSink::RecordingSink(const std::string& path, int sampleRate, ExistingFile existing)
    : recorder_(path, sampleRate, existing), ring_(kRingSamples) {
  writer_ = StartQuietThread([this] { WriterLoop(); });
}

RecordingSink::~RecordingSink() { Finish(); }

void RecordingSink::Push(std::span<const std::int16_t> samples) {
  if (!ring_.Push(samples)) {
    ringDropped_.fetch_add(static_cast<std::int64_t>(samples.size()), std::memory_order_relaxed);
  }
}

void RecordingSink::PushSilence(std::int64_t count) {
  if (count > 0 && !ring_.PushSilence(count)) {
    ringDropped_.fetch_add(count, std::memory_order_relaxed);
  }
}

void RecordingSink::Finish() {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined before finalizing, because the writer uses recorder_ without a lock.
  writer_.join();
  recorder_.Finalize();
}

void RecordingSink::WriterLoop() {
  static constexpr std::array<std::int16_t, 4096> kZeros{};
  std::unique_lock lock(mutex_);
  for (;;) {
    // Pushing does not wake the writer. True means stop was asked, and the drain below still runs
    // once before the return.
    const bool last = wake_.wait_for(lock, kWriterInterval, [this] { return stop_; });
    lock.unlock();
    bool wrote = false;
    ring_.Drain(
        [&](std::span<const std::int16_t> samples) {
          recorder_.Append(samples);
          wrote = true;
        },
        [&](std::int64_t count) {
          // A count of 10000 goes out as 4096, 4096 and 1808.
          for (; count > 0; count -= static_cast<std::int64_t>(kZeros.size())) {
            const auto piece = std::min<std::int64_t>(count, kZeros.size());
            recorder_.Append(
                std::span<const std::int16_t>(kZeros.data(), static_cast<std::size_t>(piece)));
          }
          wrote = true;
        });
    if (wrote) recorder_.UpdateHeader();
    recordDropped_.store(recorder_.DroppedSamples());
    if (recorder_.WriteError() != 0) writeError_.store(recorder_.WriteError());
    if (last) return;
    lock.lock();
  }
}

}  // namespace foxtone
