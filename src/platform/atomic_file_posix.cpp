// Atomic file writes on Linux: mkostemp, fsync, rename, fsync of the folder.
#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vostrel {

namespace {

AppError sys_error(std::string_view what, const std::filesystem::path& p, int err) {
  return AppError::other(fmt::format("{} {}: {}", what, p.string(), std::strerror(err)));
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomLen = 6;  // mkostemp's XXXXXX

// ".<name>.tmp-XXXXXX" with a non-empty name and mkostemp's letters and digits.
bool is_temp_name(std::string_view n) {
  if (n.size() < 1 + 1 + kTempInfix.size() + kTempRandomLen || n[0] != '.') return false;
  const auto random = n.substr(n.size() - kTempRandomLen);
  for (char c : random)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return n.substr(n.size() - kTempRandomLen - kTempInfix.size(), kTempInfix.size()) == kTempInfix;
}

// A writer holds an exclusive flock on its temporary file from creation to
// rename (and on past it, for a FileHold); the kernel drops it when the writer
// dies. So a file whose lock can be taken belongs to a writer that is gone
// (killed mid-write, power cut) and can hold a whole secret. Only our own
// regular files are touched, and only when the name still leads to the inode
// that was locked.
void remove_unlocked(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& match) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;  // the folder may not exist yet; mkostemp reports real errors
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!match(e->d_name)) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;  // renamed away by its writer, or not ours to open
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);  // drops the lock
  }
  ::closedir(d);
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string name;
  ~TempFile() {
    // Removed while still locked, so no sweep sees it half-gone.
    if (!name.empty()) ::unlink(name.c_str());
    if (fd >= 0) ::close(fd);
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
Result<void> make_private_folders(const std::filesystem::path& dir) {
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

void FileHold::release() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

void remove_unheld_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& match) {
  remove_unlocked(dir, [&](std::string_view name) { return !is_temp_name(name) && match(name); });
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               const AtomicWriteOptions& options) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (options.create_parent)
    if (auto made = make_private_folders(dir); !made) return made;

  // Temporary files of any name here: a run's key file has a name of its own,
  // so waiting for the next writer of the same name could leave it for good.
  remove_unlocked(dir, is_temp_name);

  // ".<name>.tmp-XXXXXX", appended piece by piece: g++ 12 at -O2 misreads
  // `"." + std::string` (an insert at 0) as an overlapping copy and warns
  // (-Wrestrict, GCC bug 105329).
  std::string temp_name = ".";
  temp_name += path.filename().string();
  temp_name += kTempInfix;
  temp_name += "XXXXXX";
  TempFile tmp;
  std::string templ;
  for (int attempt = 0;; ++attempt) {
    templ = (dir / temp_name).string();
    tmp.fd = ::mkostemp(templ.data(), O_CLOEXEC);  // mkostemp creates it 0600
    if (tmp.fd < 0) return std::unexpected(sys_error("cannot create a temporary file in", dir, errno));
    tmp.name = templ;
    // Held until the rename, so that other writers' sweeps leave the file alone.
    // One of them may have taken the lock first and removed the file in between:
    // then the file has no name any more and a new one is made.
    if (::flock(tmp.fd, LOCK_EX) != 0) return std::unexpected(sys_error("cannot lock", templ, errno));
    struct stat st {};
    if (::fstat(tmp.fd, &st) != 0) return std::unexpected(sys_error("cannot inspect", templ, errno));
    if (st.st_nlink > 0) break;
    ::close(std::exchange(tmp.fd, -1));
    tmp.name.clear();  // the name is no longer ours
    if (attempt == 3) return std::unexpected(sys_error("cannot keep a temporary file in", dir, ENOENT));
  }

  if (::fchmod(tmp.fd, options.mode) != 0) return std::unexpected(sys_error("cannot set the mode of", templ, errno));
  if (!write_all(tmp.fd, data)) return std::unexpected(sys_error("cannot write", templ, errno));
  if (::fsync(tmp.fd) != 0) return std::unexpected(sys_error("cannot flush", templ, errno));

  if (options.before_rename) options.before_rename();

  if (::rename(tmp.name.c_str(), path.c_str()) != 0) return std::unexpected(sys_error("cannot replace", path, errno));
  tmp.name.clear();
  // Closed only now, which also drops the lock, or kept as the hold. The data
  // is on disk (fsync above), so close has nothing left to report.
  if (options.hold)
    *options.hold = FileHold::adopt(std::exchange(tmp.fd, -1));
  else
    ::close(std::exchange(tmp.fd, -1));

  // The rename is durable only once the folder's entry is on disk.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace vostrel
