// Plays a list of tones through SoundOutput and writes the offline synthesis of the same stream,
// so a capture or a recording can be checked against it sample for sample.
//
//   play_tones [--device NAME] [--silent] [--record FILE.wav] [--offline FILE.s16]
//              [--buffer-ms N] [--tail-ms N] [--random COUNT SEED] [HZ:TICKS]...
//
// The offline file is raw 16-bit little-endian mono at 48 kHz: the whole stream from its first
// sample, converted exactly as the device gets it. A summary goes to stdout as one JSON object.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/sound/sound_output.h"
#include "platform/posix/sound/wav_recorder.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"

namespace {

struct Request {
  std::int16_t hz = 0;
  float ticks = 0;
};

// Pitches over the whole range the program uses, rests among them, lengths 0.5..8 ticks.
std::vector<Request> RandomList(int count, std::uint32_t seed) {
  std::vector<Request> list;
  std::uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < count; ++i) {
    Request r;
    r.hz = next() % 8 == 0 ? foxtone::kRestCode : static_cast<std::int16_t>(40 + next() % 19960);
    r.ticks = 0.5f * static_cast<float>(1 + next() % 16);
    list.push_back(r);
  }
  return list;
}

// Rebuilds the stream from the tones as they were queued: each one is added no later than the
// live run could have added it (a lead before its first sample), in blocks of an odd size.
std::vector<std::int16_t> Offline(const std::vector<foxtone::Tone>& tones, std::int64_t samples,
                                  int leadSamples) {
  foxtone::ToneQueue queue;
  foxtone::Synthesis synthesis;
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(samples));
  std::vector<float> block;
  auto renderTo = [&](std::int64_t end) {
    while (synthesis.SamplePosition() < end) {
      block.resize(
          static_cast<std::size_t>(std::min<std::int64_t>(333, end - synthesis.SamplePosition())));
      synthesis.Render(queue, block);
      for (float x : block) out.push_back(foxtone::ToInt16Sample(x));
    }
  };
  for (const foxtone::Tone& tone : tones) {
    renderTo(foxtone::SampleOfPeriod(tone.startPeriod) - leadSamples);
    const foxtone::Tone queued = queue.Add(tone.hz, tone.periods, tone.startPeriod);
    if (queued.startPeriod != tone.startPeriod) {
      throw std::runtime_error("offline queue disagrees with the live one");
    }
  }
  renderTo(samples);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  foxtone::SoundOptions options;
  options.overwriteRecording = true;  // each run writes its recording afresh
  std::string offlinePath;
  int tailMilliseconds = 300;
  std::vector<Request> list;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--device") {
      options.device = value();
    } else if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--record") {
      options.recordPath = value();
    } else if (arg == "--offline") {
      offlinePath = value();
    } else if (arg == "--buffer-ms") {
      options.bufferMilliseconds = std::stoi(value());
    } else if (arg == "--tail-ms") {
      tailMilliseconds = std::stoi(value());
    } else if (arg == "--random") {
      const int count = std::stoi(value());
      const auto more = RandomList(count, static_cast<std::uint32_t>(std::stoul(value())));
      list.insert(list.end(), more.begin(), more.end());
    } else if (const auto colon = arg.find(':'); colon != std::string::npos) {
      list.push_back({static_cast<std::int16_t>(std::stoi(arg.substr(0, colon))),
                      std::stof(arg.substr(colon + 1))});
    } else {
      std::fprintf(stderr, "play_tones: cannot use '%s'\n", argv[i]);
      return 2;
    }
  }

  foxtone::SoundOutput sound(options);
  std::vector<foxtone::Tone> queued;
  int refused = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Request& r : list) {
    const foxtone::ToneResult result = sound.PlayTone(r.hz, r.ticks);
    if (result == foxtone::ToneResult::Queued) {
      queued.push_back(sound.LastTone());
    } else if (result == foxtone::ToneResult::IllegalFunctionCall) {
      ++refused;
    }
  }
  // How far what is heard lags what is queued, with the program at the end of its list.
  const std::int64_t heardLag = sound.Stats().renderedSamples - sound.HeardSample();
  sound.WaitUntilQuiet();
  // Some silence behind the last tone, so the device has played it out before it is closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(tailMilliseconds));
  const std::string notice = sound.Notice();
  sound.Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const foxtone::SoundStats stats = sound.Stats();
  // Every call follows the one before at once, so each tone must start where the last ended.
  int queueGaps = 0;
  for (std::size_t i = 1; i < queued.size(); ++i) {
    if (queued[i].startPeriod != queued[i - 1].EndPeriod()) ++queueGaps;
  }

  if (!offlinePath.empty()) {
    const auto samples = Offline(queued, stats.renderedSamples, stats.leadSamples);
    std::ofstream file(offlinePath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof samples[0]));
    if (!file) {
      std::fprintf(stderr, "play_tones: cannot write %s\n", offlinePath.c_str());
      return 1;
    }
  }
  std::printf(
      "{\"tones\": %zu, \"refused\": %d, \"queueGaps\": %d, \"seconds\": %.3f, "
      "\"renderedSamples\": %lld, "
      "\"underruns\": %lld, \"deviceFailures\": %lld, \"reopens\": %lld, \"clockSlips\": %lld, "
      "\"droppedRecordingSamples\": %lld, \"blockSamples\": %d, \"leadSamples\": %d, "
      "\"deviceBufferSamples\": %ld, \"devicePeriodSamples\": %ld, \"minDeviceFillSamples\": %ld, "
      "\"maxDeviceFillSamples\": %ld, \"heardLagSamples\": %lld, \"deviceStarts\": %lld, "
      "\"idleReleases\": %lld, \"renderSleeps\": %lld, \"notice\": \"%s\"}\n",
      queued.size(), refused, queueGaps, seconds, static_cast<long long>(stats.renderedSamples),
      static_cast<long long>(stats.underruns), static_cast<long long>(stats.deviceFailures),
      static_cast<long long>(stats.reopens), static_cast<long long>(stats.clockSlips),
      static_cast<long long>(stats.droppedRecordingSamples), stats.blockSamples, stats.leadSamples,
      stats.deviceBufferSamples, stats.devicePeriodSamples, stats.minDeviceFillSamples,
      stats.maxDeviceFillSamples, static_cast<long long>(heardLag),
      static_cast<long long>(stats.deviceStarts), static_cast<long long>(stats.idleReleases),
      static_cast<long long>(stats.renderSleeps), notice.c_str());
  return 0;
}
