#include "platform/posix/process/instance_lock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace foxtone {
namespace {

// A part of a key as a file name: what is not a letter, a digit or "-_." is written %XX, so
// that two texts never give one name.
std::string Encoded(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.') {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      encoded += hex;
    }
  }
  return encoded;
}

std::string DeviceNumber(dev_t device) {
  return std::to_string(major(device)) + "." + std::to_string(minor(device));
}

std::string InodeKey(const struct stat& status) {
  return "ino-" + DeviceNumber(status.st_dev) + "-" + std::to_string(status.st_ino);
}

// `path` made absolute, without "." and "..": the name of a thing that is not there (yet).
std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

std::vector<std::string> DeviceKeys(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {"path-" + Encoded(Absolute(path))};
  if (S_ISCHR(status.st_mode)) return {"chr-" + DeviceNumber(status.st_rdev)};
  if (S_ISBLK(status.st_mode)) return {"blk-" + DeviceNumber(status.st_rdev)};
  return {InodeKey(status)};
}

struct HostPort {
  std::string host;
  std::string port;
};

// HOST:PORT, [V6]:PORT, or a host alone (an IPv6 address without brackets included).
HostPort SplitAddress(const std::string& address) {
  HostPort split;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close != std::string::npos) {
      split.host = address.substr(1, close - 1);
      if (close + 1 < address.size() && address[close + 1] == ':') {
        split.port = address.substr(close + 2);
      }
      return split;
    }
  }
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos) {
    split.host = address;
  } else {
    split.host = address.substr(0, colon);
    split.port = address.substr(colon + 1);
  }
  return split;
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::vector<std::string> AddressKeys(const std::string& name) {
  HostPort address = SplitAddress(name);
  if (address.host.empty()) address.host = "localhost";
  std::string lower = address.host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(lower.c_str(), address.port.empty() ? nullptr : address.port.c_str(), &hints,
                    &found) != 0) {
    // Left for the rig's own open to refuse; two starts that name it alike still meet.
    return {"tcp-name-" + Encoded(lower) + "-" + Encoded(address.port)};
  }
  std::vector<std::string> keys;
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    std::string host;
    unsigned port = 0;
    if (each->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(each->ai_addr);
      char text[INET_ADDRSTRLEN];
      host = ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) ? text : "";
      port = ntohs(v4->sin_port);
    } else if (each->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(each->ai_addr);
      char text[INET6_ADDRSTRLEN];
      host = ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) ? text : "";
      port = ntohs(v6->sin6_port);
    } else {
      continue;
    }
    // A rigctld listening on the loopback answers on all its addresses.
    if (IsLoopback(each->ai_addr)) host = "loopback";
    std::string key = "tcp-" + Encoded(host) + "-" + std::to_string(port);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  ::freeaddrinfo(found);
  return keys;
}

std::vector<std::string> GpioKeys(const std::string& name) {
  std::string line = name;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (!line.empty() &&
      std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    line.erase(0, std::min(line.find_first_not_of('0'), line.size() - 1));
  }
  return {"gpio-" + Encoded(line)};
}

// The directory that holds a name, by identity, and the name: the same for any path to it.
std::string NameKey(const std::string& directory, const std::string& base) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) {
    return "path-" + Encoded(Absolute(directory + "/" + base));
  }
  return "name-" + DeviceNumber(status.st_dev) + "-" + std::to_string(status.st_ino) + "-" +
         Encoded(base);
}

std::vector<std::string> FileKeys(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) {
    struct stat status {};
    if (::stat(resolved, &status) != 0) return {"path-" + Encoded(resolved)};
    // A device takes what each writer gives it (/dev/null); two writers mix nothing there.
    if (S_ISCHR(status.st_mode)) return {};
    const std::filesystem::path target(resolved);
    return {NameKey(target.parent_path().string(), target.filename().string()), InodeKey(status)};
  }
  // Not there yet: the name it will be made under.
  const std::filesystem::path absolute(Absolute(path));
  return {NameKey(absolute.parent_path().string(), absolute.filename().string())};
}

// The process id written into a lock file by its holder; 0 when it cannot be told (the holder
// is between its lock and its write for a moment, or it could not write).
pid_t ReadHolder(int fd) {
  constexpr int kTries = 100;
  constexpr timespec kPause{0, 1'000'000};
  for (int attempt = 0; attempt < kTries; ++attempt) {
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0 && text[n - 1] == '\n') {
      char* end = nullptr;
      const long pid = std::strtol(text, &end, 10);
      if (end == text || *end != '\n' || pid <= 0 || pid > INT_MAX) return 0;
      const auto holder = static_cast<pid_t>(pid);
      // A file that a holder could not write to may name one long gone.
      return ::kill(holder, 0) == 0 || errno == EPERM ? holder : 0;
    }
    ::nanosleep(&kPause, nullptr);
  }
  return 0;
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

enum class Outcome { Taken, HeldByAnother, Unavailable };

struct LockResult {
  Outcome outcome = Outcome::Unavailable;
  int fd = -1;
  pid_t holder = 0;
};

LockResult LockFile(const std::string& path) {
  // A few rounds for a file that its holder removed between our open and our lock.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd =
          ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      // Any user's foxtone may hold it next and write its process id into it.
      if (fd >= 0) ::fchmod(fd, 0666);
    } else if (fd < 0 && errno == EACCES) {
      // A file of another user's that cannot be written still locks.
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      const pid_t holder = held ? ReadHolder(fd) : 0;
      ::close(fd);
      if (!held) return {};
      return {Outcome::HeldByAnother, -1, holder};
    }
    if (!SameFile(fd, path)) {
      ::close(fd);
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return {Outcome::Taken, fd, 0};
  }
  return {};
}

}  // namespace

std::vector<std::string> LockKeys(const ExclusivePlace& place) {
  switch (place.kind) {
    case ExclusivePlace::Kind::Device:
      return DeviceKeys(place.name);
    case ExclusivePlace::Kind::Address:
      return AddressKeys(place.name);
    case ExclusivePlace::Kind::GpioLine:
      return GpioKeys(place.name);
    case ExclusivePlace::Kind::File:
      return FileKeys(place.name);
  }
  return {};
}

std::string LockDirectory() {
  for (const char* directory : {"/run/lock", "/tmp"}) {
    struct stat status {};
    if (::stat(directory, &status) == 0 && S_ISDIR(status.st_mode) &&
        ::access(directory, W_OK | X_OK) == 0) {
      return directory;
    }
  }
  return "";
}

InstanceLock::InstanceLock(std::string directory) : directory_(std::move(directory)) {}

InstanceLock::~InstanceLock() {
  // Removed while still locked, so that no one takes the old file once it has gone.
  for (const Held& held : held_) {
    if (SameFile(held.fd, held.path)) ::unlink(held.path.c_str());
    ::close(held.fd);
  }
}

std::optional<LockRefusal> InstanceLock::Take(const ExclusivePlace& place) {
  if (directory_.empty()) return std::nullopt;
  std::vector<Held> taken;
  for (const std::string& key : LockKeys(place)) {
    const std::string path = directory_ + "/foxtone-" + key + ".lock";
    const LockResult result = LockFile(path);
    if (result.outcome == Outcome::Taken) taken.push_back({result.fd, path});
    if (result.outcome != Outcome::HeldByAnother) continue;
    for (const Held& mine : taken) {
      ::unlink(mine.path.c_str());
      ::close(mine.fd);
    }
    LockRefusal refusal;
    refusal.holder = result.holder;
    refusal.message = place.what + " is taken by another foxtone" +
                      (result.holder > 0 ? " (process " + std::to_string(result.holder) + ")" : "");
    return refusal;
  }
  held_.insert(held_.end(), taken.begin(), taken.end());
  return std::nullopt;
}

}  // namespace foxtone
