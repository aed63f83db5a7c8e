/*
 * Keeps a directory tree in one map from path to entry, so that saves can meet failures on demand.
 * Reads and saves follow symlinks to a final path, check kinds and permissions, and consume
 * whatever failure or crash was planted for the step they reach. Where the directory is writable,
 * a replacement is built in a temporary entry and then put over the target, so a crash midway
 * leaves the old content beside the temporary. The arranging and inspecting calls take paths
 * literally, without following links, and ignore permissions, planted failures and the space
 * limit.
 */
#include "platform/sim/memory_files.h"

#include <algorithm>
#include <stdexcept>

#include "platform/path_names.h"

namespace foxtone {

namespace {

constexpr int kMaxSymlinkHops = 40;  // as the kernel allows

// The directory itself is ".", and a name in it stands alone.
std::string Join(const std::string& directory, std::string_view name) {
  return directory == "." ? std::string{name} : directory + "/" + std::string{name};
}

std::string Why(std::errc error) { return std::make_error_code(error).message(); }

}  // namespace

// Only a link in the last place of the path is followed, not one among its directories. A path
// with no entry is no failure: a dangling link yields the name that a save will then create. Links
// in a circle use up the hops and end in the error.
MemoryFiles::Resolved MemoryFiles::Resolve(std::string_view name) const {
  std::string path{name};
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.kind != Kind::Symlink) return {path};
    path = Join(DirectoryOf(path), it->second.bytes);
  }
  return {path, std::errc::too_many_symbolic_link_levels, true};
}

// The top directory has no entry in the map, so it is accepted by name here and in
// DirectoryWritable.
bool MemoryFiles::ParentIsDirectory(const std::string& path) const {
  const std::string parent = DirectoryOf(path);
  if (parent == ".") return true;
  const auto it = entries_.find(parent);
  return it != entries_.end() && it->second.kind == Kind::Directory;
}

bool MemoryFiles::DirectoryWritable(const std::string& path) const {
  const std::string parent = DirectoryOf(path);
  if (parent == ".") return directoryWritable_;
  const auto it = entries_.find(parent);
  return it != entries_.end() && it->second.writable;
}

// Summed afresh on each call, so no running total has to be kept in step with the entries.
// Directories and link targets take no space.
std::size_t MemoryFiles::UsedBytes() const {
  std::size_t used = 0;
  for (const auto& [path, entry] : entries_) {
    if (entry.kind == Kind::Regular) used += entry.bytes.size();
  }
  return used;
}

bool MemoryFiles::Fits(std::size_t extra) const {
  return !capacityBytes_ || UsedBytes() + extra <= *capacityBytes_;
}

// The crash is looked at first: if a step has both a crash and a fault planted, the fault stays
// for the next time the step is reached.
std::optional<std::errc> MemoryFiles::Injected(Step step) {
  if (crashAt_ == step) {
    // Cleared before the throw, so that a save tried again after the crash is not killed too.
    crashAt_.reset();
    throw Crash{};
  }
  const auto it = faults_.find(step);
  if (it == faults_.end()) return std::nullopt;
  const std::errc error = it->second;
  faults_.erase(it);
  return error;
}

std::optional<std::string> MemoryFiles::ReadFile(std::string_view name, std::size_t maxBytes) {
  // Asked before the name is looked up, so a planted read fault is used up even by a name that
  // does not exist.
  if (Injected(Step::Read)) return std::nullopt;
  const Resolved resolved = Resolve(name);
  if (resolved.failed) return std::nullopt;
  const auto it = entries_.find(resolved.path);
  if (it == entries_.end() || !it->second.readable) return std::nullopt;
  switch (it->second.kind) {
    case Kind::Regular:
      // An empty file gives an empty string, which callers can tell from the nullopt of a failed
      // read.
      return it->second.bytes.substr(0, maxBytes);
    case Kind::Fifo:
    case Kind::Device:
      return std::string{};  // nobody writing, or /dev/null
    case Kind::Directory:
    case Kind::Symlink:
      break;
  }
  return std::nullopt;
}

SaveResult MemoryFiles::CreateIfMissing(std::string_view name) {
  constexpr std::string_view kWhat = "cannot create";
  const Resolved resolved = Resolve(name);
  if (resolved.failed) return SaveFailure(kWhat, name, Why(resolved.error));
  // Whatever already has the name counts as success, a directory or device included, and a planted
  // Create fault then stays unused.
  if (entries_.contains(resolved.path)) return {};
  if (!ParentIsDirectory(resolved.path)) {
    return SaveFailure(kWhat, name, Why(std::errc::no_such_file_or_directory));
  }
  if (!DirectoryWritable(resolved.path)) {
    return SaveFailure(kWhat, name, Why(std::errc::permission_denied));
  }
  if (const auto error = Injected(Step::Create)) return SaveFailure(kWhat, name, Why(*error));
  Add(resolved.path, Kind::Regular);
  return {};
}

SaveResult MemoryFiles::ReplaceFile(std::string_view name, std::string_view bytes) {
  constexpr std::string_view kWhat = "cannot write";
  const auto fail = [&](std::errc error) { return SaveFailure(kWhat, name, Why(error)); };

  const Resolved resolved = Resolve(name);
  if (resolved.failed) return fail(resolved.error);
  const std::string& path = resolved.path;
  const auto old = entries_.find(path);
  const bool hadOld = old != entries_.end();
  if (!hadOld && !ParentIsDirectory(path)) return fail(std::errc::no_such_file_or_directory);
  if (hadOld) {
    if (old->second.kind == Kind::Directory) return fail(std::errc::is_a_directory);
    if (old->second.kind != Kind::Regular) return SaveFailure(kWhat, name, kNotRegularFile);
    // The file's own permission decides even where the directory would let a new file take its
    // place.
    if (!old->second.writable) return fail(std::errc::permission_denied);
  }

  if (!DirectoryWritable(path)) {
    if (!hadOld) return fail(std::errc::permission_denied);
    // No temporary file can be made: the file is written in place, as its permissions allow.
    const std::size_t growth = bytes.size() - std::min(bytes.size(), old->second.bytes.size());
    // Only growth needs space here: 120 bytes over 100 need 20, and 80 over 100 need none. The min
    // keeps the unsigned difference from wrapping.
    if (!Fits(growth)) return fail(std::errc::no_space_on_device);
    if (const auto error = Injected(Step::Write)) return fail(*error);
    if (const auto error = Injected(Step::SyncFile)) return fail(*error);
    // Assigned after both steps, so a failure or crash in either leaves the old bytes untouched.
    old->second.bytes = std::string{bytes};
    return {};
  }

  if (const auto error = Injected(Step::CreateTemporary)) return fail(*error);
  // Built from the resolved path, so it lies beside the real file and not beside a link to it. The
  // serial only counts up, which keeps a new temporary off one that a crash left. RecoverFile
  // recognises this form of name; change the two together.
  const std::string temporary =
      Join(DirectoryOf(path),
           "." + BaseNameOf(path) + "." + std::to_string(temporarySerial_++) + ".tmp");
  Add(temporary, Kind::Regular);
  // For errors only: a Crash thrown by Injected goes past this, and the temporary stays behind.
  const auto failAndRemove = [&](std::errc error) {
    entries_.erase(temporary);
    return fail(error);
  };
  // The old content still takes its space at this point. With 100 bytes used and a limit of 150, a
  // save of 60 fails although the result would be smaller than before.
  if (!Fits(bytes.size())) return failAndRemove(std::errc::no_space_on_device);
  if (const auto error = Injected(Step::Write)) return failAndRemove(*error);
  entries_.at(temporary).bytes = std::string{bytes};
  if (const auto error = Injected(Step::SyncFile)) return failAndRemove(*error);
  if (const auto error = Injected(Step::Rename)) return failAndRemove(*error);

  Entry replacement = entries_.at(temporary);
  // The iterator is still valid, since adding to or erasing from a std::map leaves those to other
  // entries alone. The write permission needs no copying: a read-only file was refused above.
  if (hadOld) replacement.readable = old->second.readable;
  entries_.erase(temporary);
  entries_.insert_or_assign(path, std::move(replacement));
  // The new content is in place; a failure now only means it may not survive a crash.
  if (const auto error = Injected(Step::SyncDirectory)) return SavedNotFlushed(name, Why(*error));
  return {};
}

MemoryFiles::Entry& MemoryFiles::Add(std::string_view path, Kind kind) {
  if (path.empty() || path == ".") throw std::invalid_argument("the directory itself");
  if (!ParentIsDirectory(std::string{path})) {
    throw std::invalid_argument("no directory for " + std::string{path});
  }
  // An entry already under the path is reset, losing its content and permissions.
  Entry& entry = entries_[std::string{path}];
  entry = Entry{};
  entry.kind = kind;
  return entry;
}

void MemoryFiles::Write(std::string_view path, std::string_view bytes) {
  Add(path, Kind::Regular).bytes = std::string{bytes};
}

void MemoryFiles::MakeDirectory(std::string_view path) { Add(path, Kind::Directory); }

void MemoryFiles::MakeSymlink(std::string_view path, std::string_view target) {
  Add(path, Kind::Symlink).bytes = std::string{target};
}

void MemoryFiles::MakeSpecial(std::string_view path, Kind kind) {
  if (kind != Kind::Fifo && kind != Kind::Device) throw std::invalid_argument("not special");
  Add(path, kind);
}

void MemoryFiles::Remove(std::string_view path) {
  // The slash keeps neighbours apart: removing "d" takes "d/x" with it but leaves "dx".
  const std::string prefix = std::string{path} + "/";
  std::erase_if(entries_, [&](const auto& item) {
    return item.first == path || item.first.starts_with(prefix);
  });
}

void MemoryFiles::SetWritable(std::string_view path, bool writable) {
  if (path == ".") {
    directoryWritable_ = writable;
    return;
  }
  // Throws std::out_of_range when the path has no entry, as SetReadable does.
  entries_.at(std::string{path}).writable = writable;
}

void MemoryFiles::SetReadable(std::string_view path, bool readable) {
  entries_.at(std::string{path}).readable = readable;
}

void MemoryFiles::SetFreeBytes(std::optional<std::size_t> bytes) {
  // Stored as a total, not as what is left: 30 bytes used and 10 free make a limit of 40, so
  // removing a file later gives its space back.
  capacityBytes_ = bytes ? std::optional<std::size_t>{UsedBytes() + *bytes} : std::nullopt;
}

// Holds one error per step, a later one replacing it; CrashAt holds a single step in all.
void MemoryFiles::FailNext(Step step, std::errc error) { faults_[step] = error; }

void MemoryFiles::CrashAt(Step step) { crashAt_ = step; }

void MemoryFiles::RecoverFile(std::string_view name) {
  const Resolved resolved = Resolve(name);
  if (resolved.failed) return;
  const std::string prefix =
      Join(DirectoryOf(resolved.path), "." + BaseNameOf(resolved.path) + ".");
  std::erase_if(entries_, [&](const auto& item) {
    const std::string& path = item.first;
    if (item.second.kind != Kind::Regular || !path.starts_with(prefix) || !path.ends_with(".tmp")) {
      return false;
    }
    const std::string_view serial =
        std::string_view{path}.substr(prefix.size(), path.size() - prefix.size() - 4);
    // Digits alone mark a leftover of this file. For "a", the name ".a.1.2.tmp" yields "1.2" and
    // stays, as it belongs to "a.1". In ".a.tmp" prefix and suffix share a dot, so the length
    // above wraps, substr stops at the end, and "tmp" is kept too.
    return !serial.empty() && serial.find_first_not_of("0123456789") == std::string_view::npos;
  });
}

std::optional<MemoryFiles::Kind> MemoryFiles::KindOf(std::string_view path) const {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kind;
}

std::optional<std::string> MemoryFiles::Contents(std::string_view path) const {
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.kind != Kind::Regular) return std::nullopt;
  return it->second.bytes;
}

std::set<std::string> MemoryFiles::Names() const {
  std::set<std::string> names;
  for (const auto& [path, entry] : entries_) names.insert(path);
  return names;
}

}  // namespace foxtone
