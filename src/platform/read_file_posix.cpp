// Whole-file reads on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/read_file.hpp"

namespace vostrel::platform {

// O_CLOEXEC keeps the descriptor out of any program this process later starts with exec.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AppError::other(std::generic_category().message(errno)));
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of zero bytes is end of file, so an empty file yields an empty string.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may set it again.
      const int err = errno;
      ::close(fd);
      return std::unexpected(AppError::other(std::generic_category().message(err)));  // a directory ends here
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace vostrel::platform
