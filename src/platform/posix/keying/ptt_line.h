#pragma once

#include <string>

namespace foxtone {

// One push-to-talk line: a rig through Hamlib, or a stand-in in tests. Its calls may block (a
// rig on the network), so only the keying thread makes them, one at a time. Each returns "" or
// why it failed.
class PttLine {
 public:
  virtual ~PttLine() = default;
  virtual std::string Open() = 0;
  virtual std::string Set(bool keyed) = 0;
  // Reads the state back where the rig can tell; leaves `keyed` as it is where it cannot.
  virtual std::string Read(bool& keyed) = 0;
  virtual void Close() = 0;
  // Which line it is, for messages ("the rig 2 on localhost:4532").
  virtual std::string What() const = 0;
};

}  // namespace foxtone
