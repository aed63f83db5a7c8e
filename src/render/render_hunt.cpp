#include "render/render_hunt.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cwid/message_file.h"
#include "cwid/morse_pattern.h"
#include "cwid/morse_table.h"
#include "platform/random_source.h"
#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/virtual_tone_clock.h"
#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "platform/sound/tone_stream.h"
#include "program/program.h"
#include "shell/start_program.h"
#include "tones/run_tones.h"

namespace foxtone {
namespace {

constexpr std::size_t kBlockSamples = 8192;

// The tone loop is the only reader: it polls and is never given a key. Its polls mark where the
// identification's tones end; the horizon ends the loop.
class NoKeyConsole : public Console {
 public:
  explicit NoKeyConsole(VirtualToneClock& clock) : clock_(clock) {}
  void EndAt(std::int64_t period) { horizon_ = period; }
  bool TakePolled() { return std::exchange(polled_, false); }

  TextScreen& Screen() override { return screen_; }
  std::string PollKey() override {
    if (clock_.Now() >= horizon_) throw HorizonReached();
    polled_ = true;
    return {};
  }
  std::string WaitKey() override { throw HorizonReached(); }
  void DropTypeahead() override {}
  void Bell() override {}
  void SetCursorVisible(bool) override {}
  void Present() override {}
  void Pause(int milliseconds) override { clock_.AdvanceBy(PeriodsOfMs(milliseconds)); }

 private:
  VirtualToneClock& clock_;
  TextScreen screen_;
  std::int64_t horizon_ = SimConsole::kDefaultHorizon;
  bool polled_ = false;
};

// The time of day, read once for each identification's time stamp.
class StampedTimeOfDay : public FixedTimeOfDay {
 public:
  LocalTime Now() override {
    stamped_ = true;
    return FixedTimeOfDay::Now();
  }
  bool TakeStamped() { return std::exchange(stamped_, false); }

 private:
  bool stamped_ = false;
};

// The simulated tones, each queued tone also handed to the synthesis, which renders as far as
// the known tones allow (as the sound device's render thread does) into the sink.
class RenderTones : public ToneOutput {
 public:
  RenderTones(VirtualToneClock& clock, NoKeyConsole& console, StampedTimeOfDay& stamps,
              const SampleSink& sink, const RenderProgress& progress, float gain)
      : sim_(clock),
        console_(console),
        stamps_(stamps),
        sink_(sink),
        progress_(progress),
        gain_(gain) {}

  ToneResult PlayTone(std::int16_t hz, float ticks) override {
    // The identification's tones follow its time stamp; the next loop tone follows a poll.
    const bool polled = console_.TakePolled();
    const bool stamped = stamps_.TakeStamped();
    if (stamped) {
      inIdentification_ = true;
    } else if (polled) {
      inIdentification_ = false;
    }
    const ToneResult result = sim_.PlayTone(hz, ticks);
    bool beyond = false;
    for (const LoggedTone& tone : sim_.Log()) {
      // A tone this far past the end cannot change a sample of the rendering. The tone loop
      // stops at its next poll, but an identification polls nowhere: its tones would fill the
      // queue, which is rendered no further than the end.
      if (SampleOfPeriod(tone.startPeriod) - ToneStream::kLookaheadSamples >= end_) {
        beyond = true;
        continue;
      }
      queue_.Add(tone.hz, tone.periods, tone.startPeriod);
      if (counting_ && SampleOfPeriod(tone.startPeriod) < end_) {
        if (stamped) ++identifications_;
        if (!inIdentification_) ++tones_;
        if (!inIdentification_ && tone.hz == keyedHz_) ++keyedTones_;
      }
    }
    sim_.ClearLog();
    if (beyond) throw HorizonReached();
    if (!queue_.Empty()) {
      RenderUpTo(SampleOfPeriod(queue_.Back().EndPeriod()) - ToneStream::kLookaheadSamples);
    }
    return result;
  }
  void Silence() override { sim_.Silence(); }
  Tone LastTone() const override { return sim_.LastTone(); }

  // The loop's tones of `hz` are counted apart: a pattern's keyed elements.
  void CountKeyed(std::int16_t hz) { keyedHz_ = hz; }
  void StartCounting(std::int64_t firstSample, std::int64_t endSample) {
    counting_ = true;
    first_ = firstSample;
    end_ = endSample;
  }
  // Moves the stream on to `sample` as rendering silence there would, in no time: nothing is
  // queued yet, so a motif placed far along the stream costs nothing before it.
  void SkipSilenceTo(std::int64_t sample) {
    if (!queue_.Empty() || sample <= synthesis_.SamplePosition()) return;
    skipped_ += sample - synthesis_.SamplePosition();
    synthesis_.SkipSilence(sample);
  }
  // Renders the stream up to `sample` (at most the rendering's end), handing on what lies in
  // the rendering.
  void RenderUpTo(std::int64_t sample) {
    sample = std::min(sample, end_);
    while (synthesis_.SamplePosition() < sample) {
      const std::int64_t at = synthesis_.SamplePosition();
      const auto count = static_cast<std::size_t>(
          std::min<std::int64_t>(sample - at, static_cast<std::int64_t>(kBlockSamples)));
      synthesis_.Render(queue_, std::span<float>(floats_.data(), count));
      const std::int64_t from = std::max<std::int64_t>(first_ - at, 0);
      if (from >= static_cast<std::int64_t>(count)) continue;
      ToInt16Samples(
          std::span<const float>(floats_.data() + from, count - static_cast<std::size_t>(from)),
          std::span<std::int16_t>(pcm_.data() + from, count - static_cast<std::size_t>(from)),
          gain_);
      sink_(std::span<const std::int16_t>(pcm_.data() + from,
                                          count - static_cast<std::size_t>(from)));
      if (progress_) progress_(synthesis_.SamplePosition() - first_);
    }
  }

  const SimTones& Sim() const { return sim_; }
  std::int64_t Tones() const { return tones_; }
  std::int64_t Identifications() const { return identifications_; }
  std::int64_t KeyedTones() const { return keyedTones_; }
  std::int64_t Position() const { return synthesis_.SamplePosition(); }
  std::int64_t Synthesized() const { return synthesis_.SamplePosition() - skipped_; }

 private:
  SimTones sim_;
  NoKeyConsole& console_;
  StampedTimeOfDay& stamps_;
  const SampleSink& sink_;
  const RenderProgress& progress_;
  const float gain_;  // the level's, in the conversion as the sound output has it
  ToneQueue queue_;
  Synthesis synthesis_;
  std::array<float, kBlockSamples> floats_{};
  std::array<std::int16_t, kBlockSamples> pcm_{};
  bool inIdentification_ = false;
  bool counting_ = false;
  std::int64_t first_ = std::numeric_limits<std::int64_t>::max();  // nothing before the loop
  std::int64_t end_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t tones_ = 0;
  std::int64_t identifications_ = 0;
  std::int16_t keyedHz_ = 0;
  std::int64_t keyedTones_ = 0;
  std::int64_t skipped_ = 0;
};

}  // namespace

RenderSummary RenderHunt(const RenderSettings& settings, Files& files, const SampleSink& sink,
                         const RenderProgress& progress) {
  VirtualToneClock clock;
  NoKeyConsole console(clock);
  StampedTimeOfDay stamps;
  RenderTones tones(clock, console, stamps, sink, progress, LevelGain(settings.levelDb));
  RandomSource random;  // as at program load
  Platform platform{console, tones, files, stamps, random};
  Program program{{}, platform};

  clock.AdvanceTo(settings.motifPeriod);
  // The silence before the motif is skipped, not synthesized, so that the work stays in
  // proportion to the rendering's length wherever the motif lies; a block of it is left to
  // render, where the motif's first edges ring ahead of it.
  tones.SkipSilenceTo(SampleOfPeriod(settings.motifPeriod) -
                      static_cast<std::int64_t>(kBlockSamples));
  PlayOpeningMotif(program);
  const std::int64_t loopPeriod = tones.Sim().QuietAt();
  const std::int64_t first = SampleOfPeriod(loopPeriod);
  const std::int64_t end = first + settings.samples;
  tones.StartCounting(first, end);
  // The loop stops at the first poll once the tones reach past the end and its lookahead.
  console.EndAt(PeriodAtOrAfterSample(end + ToneStream::kLookaheadSamples) + 1);

  // The state after StartProgram, the settings of the timing screen, then key A.
  ProgramState& state = program.state;
  state.cwToneHz = 1200;
  state.wpm = settings.wpm;
  state.idInterval = settings.idInterval;
  state.idEnabled = settings.identify ? 1 : 0;
  if (settings.message) state.idMessage = *settings.message;
  state.onAir.settings.idMinutes = settings.idMinutes;
  state.onAir.settings.pattern = settings.pattern;
  tones.CountKeyed(state.cwToneHz);
  try {
    RunTones(program);
  } catch (const HorizonReached&) {
  }
  tones.RenderUpTo(end);

  RenderSummary summary;
  summary.tones = tones.Tones();
  if (settings.pattern.On()) {
    // The rendering begins with a repeat: each begun counts, the last perhaps in part.
    const PatternRepeat repeat = LayOutRepeat(settings.pattern, state.cwToneHz);
    const auto keyed = static_cast<std::int64_t>(
        std::count_if(repeat.tones.begin(), repeat.tones.end(),
                      [&state](const PatternTone& tone) { return tone.hz == state.cwToneHz; }));
    summary.repeats = (tones.KeyedTones() + keyed - 1) / keyed;
    summary.patternText = settings.pattern.text;
  }
  summary.samples = tones.Position() - first;
  summary.synthesizedSamples = tones.Synthesized();
  // Every identification sends the same text: the one given, or CW.DAT's, which nothing
  // changes during a rendering.
  std::string message;
  if (settings.message) {
    message = *settings.message;
  } else {
    LoadMessage(files, message);
  }
  summary.messageEmpty = message.empty();
  (KeysMorse(message) ? summary.identifications : summary.silentIdentifications) =
      tones.Identifications();
  return summary;
}

}  // namespace foxtone
