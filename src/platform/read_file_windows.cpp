/*
 * Reads a whole file on Windows with the C runtime's descriptor calls, in 64 KiB pieces; a failed
 * open or read returns the C library's text for errno.
 */
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <system_error>

#include "platform/read_file.hpp"

namespace vostrel::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // _wopen takes the path in UTF-16, and _O_BINARY keeps CR-LF pairs untranslated.
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(AppError::other(std::generic_category().message(errno)));
  std::string content;
  char buf[65536];
  for (;;) {
    const int n = ::_read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      ::_close(fd);
      return std::unexpected(AppError::other(std::generic_category().message(err)));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::_close(fd);
  return content;
}

}  // namespace vostrel::platform
