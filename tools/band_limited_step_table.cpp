// Writes the band-limited step's table as a C++ header, at build time: every float as an exact
// hexadecimal literal, so the program's table is bit for bit the one worked out here.
//
//   band_limited_step_table OUTPUT.h
#include <cstdio>
#include <vector>

#include "platform/sound/band_limited_step.h"

namespace {

void WriteArray(std::FILE* out, const char* name, const std::vector<float>& values) {
  std::fprintf(out, "inline constexpr float %s[%zu] = {\n", name, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::fprintf(out, "%af,%c", double{values[i]}, i % 6 == 5 ? '\n' : ' ');
  }
  std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: band_limited_step_table OUTPUT.h\n");
    return 2;
  }
  std::vector<float> values;
  std::vector<float> slopes;
  foxtone::band_limited_step::Build(values, slopes);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Written by tools/band_limited_step_table.cpp when the program is built.\n"
               "#pragma once\n\nnamespace foxtone::band_limited_step {\n\n");
  // Row by row, each row's values then its slopes: an edge reads one stretch of memory.
  std::vector<float> rows;
  rows.reserve(foxtone::band_limited_step::kRowCount);
  const auto taps = static_cast<std::size_t>(foxtone::band_limited_step::kTaps);
  for (std::size_t row = 0; row < static_cast<std::size_t>(foxtone::band_limited_step::kPhases);
       ++row) {
    rows.insert(rows.end(), values.begin() + static_cast<std::ptrdiff_t>(row * taps),
                values.begin() + static_cast<std::ptrdiff_t>((row + 1) * taps));
    rows.insert(rows.end(), slopes.begin() + static_cast<std::ptrdiff_t>(row * taps),
                slopes.begin() + static_cast<std::ptrdiff_t>((row + 1) * taps));
  }
  WriteArray(out, "kRows", rows);
  std::fprintf(out, "\n}  // namespace foxtone::band_limited_step\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
