#pragma once

#include <cstddef>

namespace foxtone {

// Writes all `count` bytes to `fd`, going on after a signal interrupts it. False where a write
// fails or writes nothing; how much was written then is unknown. Async-signal-safe: a crash
// handler may call it.
bool WriteAll(int fd, const void* bytes, std::size_t count);

}  // namespace foxtone
