#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/keying/ptt_line.h"
#include "platform/posix/process/instance_lock.h"

namespace foxtone {

// The highest rig model number: Hamlib's own tools read it as an int.
inline constexpr std::uint32_t kMostRigModel = 2147483647;

// Which rig, and how its push-to-talk is worked.
struct RigOptions {
  // A Hamlib model number (digits, 1 to kMostRigModel) or name; "" for none (the PTT line
  // alone).
  std::string model;
  std::string port;  // the rig's port: a serial device, or host:port for rigctld; "" default
  std::string pttType = "cat";
  std::string pttPort;  // where the PTT line is, when not on the rig's port
};

// A rig that cannot be opened or keyed; says which and Hamlib's reason.
struct RigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the rig through Hamlib and unkeys it (which also shows that it can be keyed). Throws
// RigError. From then on a crash signal unkeys it where that can be done safely, and the kernel
// drops a serial PTT line when the process dies.
std::unique_ptr<PttLine> OpenRig(const RigOptions& options);

// OpenRig on a thread of its own, waited for with a bound and on SignalWakeFd(): a rig that
// does not answer in `bound` (a rigctld that accepts and says nothing) is a RigError saying so,
// and a termination signal throws SignalExit at once. An open given up on runs on into Hamlib's
// own timeouts and cleans up after itself; the caller need not wait for it.
std::unique_ptr<PttLine> OpenRigWithin(const RigOptions& options, std::chrono::milliseconds bound);

// Hamlib is loaded by the first OpenRig; this loads it before, so that a process forked after
// has it already. A library that cannot be loaded is left for OpenRig to report.
void PreloadRigLibrary();

// What opening the rig takes for itself, as Hamlib would fill in what is not given: the rig's
// port (a device or a network address) and the PTT line's where it has one of its own. Nothing
// for a rig on no port (Hamlib's dummy rig). Opens nothing; throws RigError as OpenRig would.
std::vector<ExclusivePlace> RigPlaces(const RigOptions& options);

}  // namespace foxtone
