#include "own_process.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {

// A "Name:   1234 kB" field of /proc/self/status, in bytes.
std::size_t status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == name + ":") {
      status >> kib;
      return kib * 1024;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

PeakGrowth::PeakGrowth() {
  // "5" resets the peak to the present size (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
  base_ = status_bytes("VmRSS");
}

std::size_t PeakGrowth::bytes() const {
  const std::size_t peak = status_bytes("VmHWM");
  return peak > base_ ? peak - base_ : 0;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;  // the directory's own descriptor included, every time alike
}

}  // namespace test_support
