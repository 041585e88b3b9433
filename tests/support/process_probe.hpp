// Looking at processes from tests: is one still running, wait for one that is
// not our child to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace test_support {

// True while `pid` exists and is not a zombie.
bool process_alive(pid_t pid);

// Waits (on a pidfd, no polling) until `pid` has ended; false if it is still
// running after `limit`.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
