// The test program's own use of the system, for checks that no input grows
// it: its peak resident memory since a mark, and its open descriptors.
#pragma once

#include <cstddef>

namespace test_support {

inline constexpr std::size_t kMiB = 1024 * 1024;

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

// `bytes` as a bound on PeakGrowth for this build. ThreadSanitizer keeps
// shadow memory, several times the size, beside every byte the program
// touches: the bound grows with it. AddressSanitizer keeps freed blocks out of
// use, and resident, for a while (its quarantine, 256 MiB by default), so a
// reader that frees each piece it read still grows there: no bound holds.
constexpr std::size_t resident_bound(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  return bytes ? static_cast<std::size_t>(-1) : 0;
#elif defined(__SANITIZE_THREAD__)
  return bytes * 4;
#else
  return bytes;
#endif
}

// The descriptors the program has open.
std::size_t open_descriptors();

}  // namespace test_support
