#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_output.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {

// A PlayTone call waiting for its moment.
struct ToneOffer {
  std::int16_t hz = 0;
  std::uint32_t periods = 0;
  bool pitchLegal = true;
};

// The tone queue and its synthesis, shared by the program thread, which offers one tone at a
// time, and the render thread, which renders the stream and takes the offered tone between two
// blocks when the wait rule holds at the render position. Taking it there puts the tone on its
// exact period however late either thread wakes; what is heard lags the render position by the
// device's buffer, a constant.
//
// The render thread never renders further than the known tones allow (the last one's end, less
// the lookahead its edge needs), so a tone offered in time always follows without a gap; only
// when asked to (`pastKnown`, the program is late) does it render on into silence.
class ToneStream {
 public:
  // The synthesis moves this many samples between two looks at the offer.
  static constexpr int kBlockSamples = kSampleRate / 300;
  // How far past the render position a change of the queue must lie to be rendered exactly as
  // if it had been queued from the start: the fade-out of 3 ms is decided that far ahead, and
  // the band-limited step reaches half its width ahead.
  static constexpr int kLookaheadSamples = 256;
  // The program's present lies a block beyond that: the spans from the earliest period a
  // change can take effect at to the present tile the time axis block after block, so the
  // moment an offer is taken is found to the period.
  static constexpr int kLeadSamples = kBlockSamples + kLookaheadSamples;

  // `taken` is called on the render thread, outside the lock, as soon as an offer is decided.
  using TakenCallback = void (*)(void* context);
  ToneStream(TakenCallback taken, void* context) : taken_(taken), context_(context) {}

  // --- program thread ---

  // Offers a tone. The render thread decides it, also when the wait rule holds already: only
  // it knows how far the present has moved while it slept.
  void Offer(const ToneOffer& offer);
  // The result of the offer once the render thread has decided it.
  bool Decided(ToneResult& result);
  // Takes back an offer that was not decided (its caller is leaving).
  void Withdraw();
  // Cuts the sounding tone off at the earliest moment possible and drops the waiting ones.
  void Silence();
  // Silences and returns the sample the stream may end at, with the fade of the cut tone.
  std::int64_t SilenceForEnd();
  bool Empty() const;
  Tone LastTone() const;

  // --- render thread ---

  // Renders up to out.size() samples, taking the offer between blocks (and before the first,
  // also when out is empty). Stops early where the known stream ends unless `pastKnown`.
  // Returns how many samples it rendered.
  std::size_t Render(std::span<float> out, bool pastKnown);
  // Jumps the stream ahead to `sample` over silence, exactly as rendering silence would; only
  // when nothing is queued and the last tone has played out (Quiet()); an offer may wait.
  void SkipTo(std::int64_t sample);

  std::int64_t Position() const;
  // Nothing queued and the last edge rendered: the stream is silent for good until an offer
  // is taken.
  bool Quiet() const;
  bool OfferPending() const;
  // How many offers have been made: a render thread that looked at the offer can tell a later
  // one from it.
  std::uint64_t OffersMade() const;
  // The render position at which the pending offer will be taken if nothing else changes, or
  // the position itself when no offer is pending. Rendering up to it takes the offer.
  std::int64_t OfferDueAt() const;
  // The render position up to which the known stream reaches (Position() when quiet).
  std::int64_t KnownUntil() const;

 private:
  struct Pending {
    bool active = false;
    bool done = false;
    ToneOffer offer;
    ToneResult result = ToneResult::Returned;
  };

  bool TakeOfferLocked();
  std::int64_t EarliestLocked() const;
  std::int64_t NowLocked() const;
  std::int64_t KnownUntilLocked() const;
  bool QuietLocked() const;

  TakenCallback taken_;
  void* context_;
  mutable std::mutex mutex_;  // held for a queue operation or one block of rendering
  ToneQueue queue_;
  Synthesis synthesis_;
  Pending pending_;
  Tone lastTone_;
  std::int64_t quietFrom_ = 0;  // where the last tone's edge has been rendered out
  std::uint64_t offersMade_ = 0;
};

}  // namespace foxtone
