#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace foxtone {

// Something that one foxtone at a time may key or write.
struct ExclusivePlace {
  enum class Kind { Device, Address, GpioLine, File };
  Kind kind = Kind::Device;
  std::string name;  // a device's path, HOST:PORT, a GPIO number, a file's path
  std::string what;  // how a refusal names it: "the rig 2 on 127.0.0.1:4532"
};

// The names of the lock files for `place`: two names of one thing share at least one of them,
// so that either finds the other. A device is known by its device number, whatever path or link
// names it; an address by each address its host resolves to, every loopback address counting as
// one; a GPIO line by its number; a file by its directory's identity and its own name, and, once
// it exists, by its own identity too (so that the first of two that find no file yet and a link
// or a second name of it are all caught). Each name is a file name of letters, digits and
// "-_.%".
std::vector<std::string> LockKeys(const ExclusivePlace& place);

// Where the lock files are kept: /run/lock, else /tmp. Both are written by every user (sticky),
// so foxtones of two users on one rig see each other, as per-user runtime directories would not.
std::string LockDirectory();

// Another foxtone holds a place: who, and the message that says so.
struct LockRefusal {
  pid_t holder = 0;  // 0 where it cannot be told
  std::string message;
};

// Holds places until it is destroyed or the process ends in any way: the kernel drops a flock
// with the last descriptor of its file, kill -9 included (a forked child that keeps the
// descriptors, as the guard does, holds them on until it ends). Each lock file holds the process
// id of its holder, for a refusal to name.
class InstanceLock {
 public:
  explicit InstanceLock(std::string directory);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes every lock of `place`, or none of them and says who holds one. A lock that cannot be
  // made (no lock directory, a file system without locks) takes nothing and refuses nothing:
  // the place is then unguarded, never unusable.
  std::optional<LockRefusal> Take(const ExclusivePlace& place);

 private:
  struct Held {
    int fd;
    std::string path;
  };
  std::string directory_;
  std::vector<Held> held_;
};

}  // namespace foxtone
