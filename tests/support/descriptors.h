#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace foxtone::test {

// Lowers the limit on open descriptors to the lowest free one, so that nothing more can be
// opened; false where that cannot be done. For forked children only: the limit holds for good.
inline bool LeaveNoFreeDescriptor() {
  const int lowest = dup(0);
  if (lowest < 0) return false;
  close(lowest);
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(lowest);
  limit.rlim_max = static_cast<rlim_t>(lowest);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace foxtone::test
