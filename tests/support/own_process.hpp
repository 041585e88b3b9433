// The test program's own use of the system, for checks that no input grows
// it: its peak resident memory since a mark, and its open descriptors.
#pragma once

#include <cstddef>

namespace test_support {

// How far the program's resident memory has peaked above what was resident
// when this was made. Making one resets the kernel's peak (VmHWM), so an
// earlier test's peak does not hide this one's.
class PeakGrowth {
 public:
  PeakGrowth();
  // Bytes of the highest resident size since, over the size then.
  std::size_t bytes() const;

 private:
  std::size_t base_;
};

// The descriptors the program has open.
std::size_t open_descriptors();

}  // namespace test_support
