// Renders a list of tones through the synthesis and writes the samples to stdout as raw
// float32 (native byte order), for the measuring scripts.
//
//   render_tone [--rate HZ] [--block N] [@PERIOD] HZ:TICKS...
//
// The tones are queued back to back from period 0, as the tone loop queues them; @PERIOD lets
// the next tone start at that tone-clock period instead, after silence (a later stretch of a
// recorded stream). The output is the whole stream from sample 0 up to the end of the last
// tone, plus 100 ms.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"

namespace {

struct Request {
  std::int16_t hz;
  float ticks;
  std::int64_t startPeriod;  // -1: right after the tone before
};

int Usage() {
  std::fprintf(stderr, "usage: render_tone [--rate HZ] [--block N] [@PERIOD] HZ:TICKS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rate = foxtone::kSampleRate;
  std::size_t block = 480;
  std::vector<Request> requests;
  std::int64_t startPeriod = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rate" && i + 1 < argc) {
      rate = std::atoi(argv[++i]);
    } else if (arg == "--block" && i + 1 < argc) {
      block = static_cast<std::size_t>(std::atol(argv[++i]));
    } else if (arg.size() > 1 && arg[0] == '@') {
      startPeriod = std::atoll(arg.c_str() + 1);
    } else if (const auto colon = arg.find(':'); colon != std::string::npos) {
      requests.push_back({static_cast<std::int16_t>(std::atoi(arg.substr(0, colon).c_str())),
                          std::strtof(arg.c_str() + colon + 1, nullptr), startPeriod});
      startPeriod = -1;
    } else {
      return Usage();
    }
  }
  if (requests.empty() || block == 0 || rate <= 0) return Usage();

  foxtone::Synthesis synthesis(rate);
  foxtone::ToneQueue queue;
  std::vector<float> samples(block);
  std::size_t next = 0;
  std::int64_t end = 0;
  for (;;) {
    // Keep the queue a few tones ahead of the output, as the device does.
    while (next < requests.size() && queue.Size() < 4) {
      const foxtone::ToneRequest request =
          foxtone::CheckToneRequest(requests[next].hz, requests[next].ticks);
      if (request.kind == foxtone::ToneRequest::Kind::Play && request.pitchLegal) {
        if (requests[next].startPeriod >= 0) end = std::max(end, requests[next].startPeriod);
        end = queue.Add(requests[next].hz, request.periods, end).EndPeriod();
      }
      ++next;
    }
    const std::int64_t last = foxtone::SampleOfPeriod(end, rate) + rate / 10;
    const std::int64_t left = last - synthesis.SamplePosition();
    if (left <= 0 && next == requests.size()) break;
    const std::size_t count = next == requests.size()
                                  ? std::min<std::size_t>(block, static_cast<std::size_t>(left))
                                  : block;
    synthesis.Render(queue, std::span<float>(samples.data(), count));
    std::fwrite(samples.data(), sizeof(float), count, stdout);
  }
  return 0;
}
