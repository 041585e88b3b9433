#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vostrel {

namespace {

std::string sys_error(std::string_view what, const std::filesystem::path& p, int err) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(err));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string name;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the missing folders of `dir`, outermost first, each 0700 whatever the
// umask (mkdir's mode is only an upper bound). Folders that exist, or that
// another writer makes at the same moment, keep their mode: they are the user's.
std::expected<void, std::string> make_private_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(sys_error("cannot create folder", *it, errno));
    }
    if (::chmod(it->c_str(), 0700) != 0) return std::unexpected(sys_error("cannot set the mode of", *it, errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   const AtomicWriteOptions& options) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (options.create_parent)
    if (auto made = make_private_folders(dir); !made) return std::unexpected(made.error());

  TempFile tmp;
  std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  tmp.fd = ::mkostemp(templ.data(), O_CLOEXEC);  // mkostemp creates it 0600
  if (tmp.fd < 0) return std::unexpected(sys_error("cannot create a temporary file in", dir, errno));
  tmp.name = templ;

  if (::fchmod(tmp.fd, options.mode) != 0) return std::unexpected(sys_error("cannot set the mode of", templ, errno));
  if (!write_all(tmp.fd, data)) return std::unexpected(sys_error("cannot write", templ, errno));
  if (::fsync(tmp.fd) != 0) return std::unexpected(sys_error("cannot flush", templ, errno));
  if (::close(tmp.fd) != 0) {
    tmp.fd = -1;
    return std::unexpected(sys_error("cannot close", templ, errno));
  }
  tmp.fd = -1;

  if (options.before_rename) options.before_rename();

  if (::rename(tmp.name.c_str(), path.c_str()) != 0) return std::unexpected(sys_error("cannot replace", path, errno));
  tmp.name.clear();

  // The rename is durable only once the folder's entry is on disk.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace vostrel
