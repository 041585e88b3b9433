// Atomic file writes on Windows: a temporary file beside the target, written
// and flushed, then moved over the target with MoveFileExW (replace existing,
// write through). The mode's permission bits have no meaning here: the file
// takes the folder's access list, which in the user's application-data folder
// is the user's own.
#include <windows.h>

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/windows_text.hpp"

namespace vostrel {

namespace {

using platform::system_error_text;

AppError sys_error(std::string_view what, const std::filesystem::path& p, DWORD err) {
  return AppError::other(fmt::format("{} {}: {}", what, platform::narrow(p.wstring()), system_error_text(err)));
}

// Closes the handle and removes the temporary file unless released.
struct TempFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::filesystem::path name;
  ~TempFile() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!name.empty()) ::DeleteFileW(name.c_str());
  }
};

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return false;
    data.remove_prefix(n);
  }
  return true;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               const AtomicWriteOptions& options) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (options.create_parent) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return std::unexpected(
          AppError::other(fmt::format("cannot create folder {}: {}", platform::narrow(dir.wstring()), ec.message())));
  }

  static std::atomic<unsigned> counter{0};
  TempFile tmp;
  for (int attempt = 0; attempt < 100 && tmp.h == INVALID_HANDLE_VALUE; ++attempt) {
    auto name = dir / (L"." + path.filename().wstring() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter));
    tmp.h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tmp.h != INVALID_HANDLE_VALUE)
      tmp.name = name;
    else if (::GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (tmp.h == INVALID_HANDLE_VALUE)
    return std::unexpected(sys_error("cannot create a temporary file in", dir, ::GetLastError()));

  if (!write_all(tmp.h, data)) return std::unexpected(sys_error("cannot write", tmp.name, ::GetLastError()));
  if (!::FlushFileBuffers(tmp.h)) return std::unexpected(sys_error("cannot flush", tmp.name, ::GetLastError()));
  const BOOL closed = ::CloseHandle(tmp.h);
  tmp.h = INVALID_HANDLE_VALUE;
  if (!closed) return std::unexpected(sys_error("cannot close", tmp.name, ::GetLastError()));

  if (options.before_rename) options.before_rename();

  // Write-through: the call returns once the move is on disk.
  if (!::MoveFileExW(tmp.name.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(sys_error("cannot replace", path, ::GetLastError()));
  tmp.name.clear();
  return {};
}

}  // namespace vostrel
