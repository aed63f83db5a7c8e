#pragma once

namespace foxtone {

// What a crash handler can still do to unkey the transmitter, where the rig's library cannot
// be called: async-signal-safe calls on the descriptor the library keyed it through.
struct EmergencyUnkey {
  enum class Kind {
    None,
    SerialLines,  // TIOCMBIC of `value` (TIOCM_RTS or TIOCM_DTR) on a serial port
    RigctldLine,  // the command "T 0" on the socket of a rigctld
    GpioValue,    // the byte `value` ('0' or '1') written at the start of a GPIO's value file
    Cm108Report,  // the HID report that sets GPIO pin `value` of a CM108 low
  };
  Kind kind = Kind::None;
  int fd = -1;
  int value = 0;
};

// Makes `unkey` what crash signals (and a second termination signal before the first was
// served) do for the transmitter; registers the emergency action the first time.
void ArmEmergencyUnkey(const EmergencyUnkey& unkey);
// Nothing to do any more (the line is unkeyed and closed).
void DisarmEmergencyUnkey();
// The emergency action: async-signal-safe, and a no-op while disarmed.
void RunEmergencyUnkey();

// The call that drops serial lines, replaceable for tests (a pseudo-terminal has no modem lines
// to drop). Returns what ioctl returns.
using ClearLinesCall = int (*)(int fd, int lines);
void SetClearLinesCall(ClearLinesCall call);

}  // namespace foxtone
