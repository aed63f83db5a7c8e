#include "platform/posix/keying/ptt_emergency.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/posix/process/signals.h"
#include "platform/posix/process/write_all.h"

namespace foxtone {
namespace {

// Stored field by field: a handler reads them without a lock. The kind is written last and
// cleared first, so a handler never acts on a half-written descriptor.
std::atomic<int> gKind{static_cast<int>(EmergencyUnkey::Kind::None)};
std::atomic<int> gFd{-1};
std::atomic<int> gValue{0};
static_assert(std::atomic<int>::is_always_lock_free);

int ClearLines(int fd, int lines) { return ioctl(fd, TIOCMBIC, &lines); }
std::atomic<ClearLinesCall> gClearLines{&ClearLines};

}  // namespace

void ArmEmergencyUnkey(const EmergencyUnkey& unkey) {
  static std::once_flag registered;
  std::call_once(registered, [] { AddEmergencyAction(&RunEmergencyUnkey); });
  gKind.store(static_cast<int>(EmergencyUnkey::Kind::None));
  gFd.store(unkey.fd);
  gValue.store(unkey.value);
  gKind.store(static_cast<int>(unkey.kind));
}

void DisarmEmergencyUnkey() { gKind.store(static_cast<int>(EmergencyUnkey::Kind::None)); }

void RunEmergencyUnkey() {
  const auto kind = static_cast<EmergencyUnkey::Kind>(gKind.load());
  const int fd = gFd.load();
  const int value = gValue.load();
  if (fd < 0) return;
  const int savedErrno = errno;
  switch (kind) {
    case EmergencyUnkey::Kind::None:
      break;
    case EmergencyUnkey::Kind::SerialLines:
      gClearLines.load()(fd, value);
      break;
    case EmergencyUnkey::Kind::RigctldLine: {
      // The line feed first ends whatever command another thread had begun to send.
      static constexpr char kUnkey[] = "\nT 0\n";
      WriteAll(fd, kUnkey, sizeof kUnkey - 1);
      break;
    }
    case EmergencyUnkey::Kind::GpioValue: {
      const char byte = static_cast<char>(value);
      [[maybe_unused]] const ssize_t n = pwrite(fd, &byte, 1, 0);
      break;
    }
    case EmergencyUnkey::Kind::Cm108Report: {
      // Report number 0, then the CM108's output report: the pin's data bit low, the pin an
      // output.
      const unsigned char report[5] = {0, 0, 0, static_cast<unsigned char>(1u << (value & 7)), 0};
      WriteAll(fd, report, sizeof report);
      break;
    }
  }
  errno = savedErrno;
}

void SetClearLinesCall(ClearLinesCall call) {
  gClearLines.store(call != nullptr ? call : &ClearLines);
}

}  // namespace foxtone
