#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"

namespace foxtone {

// The files of one directory, held in memory, with every way a real file system can fail a
// save: no space, no permission, a failing step, a directory, FIFO or device under the name,
// links that lead nowhere or in a circle. Paths are relative to the directory, '/' between
// names; a symlink's target is relative to the link's own directory.
class MemoryFiles : public Files {
 public:
  enum class Kind { Regular, Directory, Symlink, Fifo, Device };
  // The steps at which a failure can be injected. A save goes CreateTemporary, Write, SyncFile,
  // Rename, SyncDirectory; where the directory is read-only it writes the file in place
  // (Write, SyncFile).
  enum class Step { Read, Create, CreateTemporary, Write, SyncFile, Rename, SyncDirectory };

  std::optional<std::string> ReadFile(std::string_view name, std::size_t maxBytes) override;
  SaveResult CreateIfMissing(std::string_view name) override;
  SaveResult ReplaceFile(std::string_view name, std::string_view bytes) override;
  // Removes the temporary files that crashed saves left: in memory no writer outlives a crash.
  void RecoverFile(std::string_view name) override;
  void SyncAll() override { ++syncs_; }

  // Thrown where a save is killed: what it made so far stays behind.
  struct Crash {};

  // ---- Arranging the directory. A path's parent directory must be there.
  void Write(std::string_view path, std::string_view bytes);  // a regular file
  void MakeDirectory(std::string_view path);
  void MakeSymlink(std::string_view path, std::string_view target);
  void MakeSpecial(std::string_view path, Kind kind);  // a FIFO or a device node
  void Remove(std::string_view path);
  // The directory itself is ".". A read-only directory takes no new names; a read-only file
  // cannot be written; an unreadable file cannot be read.
  void SetWritable(std::string_view path, bool writable);
  void SetReadable(std::string_view path, bool readable);
  // Bytes that the files may grow by, all together; nothing: no limit.
  void SetFreeBytes(std::optional<std::size_t> bytes);
  // The next time `step` is reached it fails with `error`; once.
  void FailNext(Step step, std::errc error);
  // The next time `step` is reached the save is killed: Crash is thrown.
  void CrashAt(Step step);

  // ---- Looking at it.
  std::optional<Kind> KindOf(std::string_view path) const;
  // A regular file's bytes; nothing for anything else.
  std::optional<std::string> Contents(std::string_view path) const;
  // Every path there is, so that a left-behind temporary file shows up.
  std::set<std::string> Names() const;
  int Syncs() const { return syncs_; }

 private:
  struct Entry {
    Kind kind = Kind::Regular;
    std::string bytes;  // a regular file's content, or a symlink's target
    bool writable = true;
    bool readable = true;
  };
  // The path a name leads to through its symlinks, or the error of following them.
  struct Resolved {
    std::string path;
    std::errc error{};
    bool failed = false;
  };

  Resolved Resolve(std::string_view name) const;
  bool ParentIsDirectory(const std::string& path) const;
  bool DirectoryWritable(const std::string& path) const;
  std::size_t UsedBytes() const;
  // Whether the files may grow by `extra` bytes.
  bool Fits(std::size_t extra) const;
  // The error injected for `step`, consumed; nothing when the step is to succeed. Throws Crash
  // where the save is to be killed.
  std::optional<std::errc> Injected(Step step);
  Entry& Add(std::string_view path, Kind kind);

  std::map<std::string, Entry, std::less<>> entries_;
  std::map<Step, std::errc> faults_;
  std::optional<Step> crashAt_;
  bool directoryWritable_ = true;
  std::optional<std::size_t> capacityBytes_;
  unsigned temporarySerial_ = 0;
  int syncs_ = 0;
};

}  // namespace foxtone
