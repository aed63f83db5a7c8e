#pragma once

#include <signal.h>
#include <stdlib.h>

namespace foxtone::test {

// Whether the tests run under a user-mode emulator (the arm64 build under qemu on an x86-64
// machine): the build names it in FOXTONE_TEST_EMULATOR.
inline bool UnderEmulator() { return getenv("FOXTONE_TEST_EMULATOR") != nullptr; }

// qemu's user mode gives the host's last two real-time signals to the emulated C library's own
// (its 32 and 33): the program under it can neither receive SIGRTMAX - 1 and SIGRTMAX nor make a
// timer that sends them. On the machine itself they are ordinary signals.
inline bool EmulatorLacksSignal(int signal) { return UnderEmulator() && signal >= SIGRTMAX - 1; }
constexpr char kEmulatorLacksSignal[] =
    "qemu's user mode cannot deliver SIGRTMAX - 1 or SIGRTMAX, nor the teardown bound's timer";

// qemu's user mode keeps a limit on the address space (RLIMIT_AS) from its own memory, which
// the emulated program's lies within: setrlimit takes it and changes nothing.
constexpr char kEmulatorIgnoresAddressLimit[] =
    "qemu's user mode takes a limit on the address space and does not apply it";

// The machine's ALSA configuration hooks in its own sound server's plugin (an x86-64 library),
// which an emulated arm64 program cannot load: ALSA then knows no device by name.
constexpr char kEmulatedAlsaLacksPlugins[] =
    "the machine's ALSA configuration loads an x86-64 plugin that the arm64 program cannot";

}  // namespace foxtone::test
