#pragma once

#include <string>
#include <variant>

#include "program/on_air_settings.h"
#include "program/start_settings.h"
#include "render/render_front_end.h"

namespace foxtone {

// The live program's sound as asked for.
struct SoundRequest {
  std::string device = "default";
  bool deviceNamed = false;  // --device: a device that does not open is an error
  bool silent = false;
  std::string recordPath;  // "" for no recording
  bool overwrite = false;  // --force: an existing recording file is truncated
  double levelDb = 0.0;    // --level: the stream's level below full, 0 to -60 dB
  bool levelGiven = false;
};

// The rig or PTT line that keys the transmitter.
struct RigRequest {
  std::string model;  // a Hamlib model number (checked) or name; "" for none
  std::string port;
  std::string pttType = "cat";
  std::string pttPort;
};

// What the command line asks for. Help, the version, the device list and a rendering take
// precedence over the live program in this order.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool listDevices = false;
  bool tune = false;  // --tune: a steady tone to set the deviation by, instead of the program
  SoundRequest sound;
  RigRequest rig;
  OnAirSettings onAir;  // keying is set when there is something to key
  StartSettings start;
  std::string logPath;  // --log: the log lines are appended to this file too; "" for none
  RenderRequest render;
};

// Why a command line was refused, without the program's name.
struct UsageError {
  std::string what;
};

// Parses the options with getopt_long, from the table in option_table.h. Prints nothing.
std::variant<CommandLine, UsageError> ParseCommandLine(int argc, char** argv);

}  // namespace foxtone
