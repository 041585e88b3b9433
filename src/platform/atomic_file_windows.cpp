// Atomic file writes on Windows: a temporary file beside the target, written
// and flushed, then moved over the target with MoveFileExW (replace existing,
// write through). The mode's permission bits have no meaning here: the file
// takes the folder's access list, which in the user's application-data folder
// is the user's own.
//
// A writer that was killed leaves its temporary file (which may hold a whole
// secret) behind; each write first removes the ones in its folder that no live
// writer holds. The writer's open handle is the lock: it stays open from
// creation until the file has been moved over the target, and a sweeper opens a
// candidate for deletion with no sharing at all, which fails while any handle to
// it is open. The system closes a dead writer's handles, so its file can then be
// opened and goes when that handle closes (delete on close).
#include <windows.h>

#include <atomic>
#include <string_view>
#include <system_error>
#include <utility>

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
    // Deleted while still held (the handle shares deletion), so no sweep sees
    // it half-gone; it goes when the handle closes.
    if (!name.empty()) ::DeleteFileW(name.c_str());
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

constexpr std::wstring_view kTempInfix = L".tmp-";

// ".<name>.tmp-<process id>-<counter>" with a non-empty name.
bool is_temp_name(std::wstring_view n) {
  if (n.size() < 2 || n[0] != L'.') return false;
  const auto infix = n.rfind(kTempInfix);
  if (infix == std::wstring_view::npos || infix < 2) return false;
  const auto tail = n.substr(infix + kTempInfix.size());
  const auto dash = tail.find(L'-');
  if (dash == 0 || dash == std::wstring_view::npos || dash + 1 == tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (i != dash && (tail[i] < L'0' || tail[i] > L'9')) return false;
  return true;
}

// Removes the files in `dir` that `match` accepts and whose writer is gone (see
// the top of the file). Folders and reparse points are never touched, whatever
// their name.
template <typename Match>
void remove_unopened(const std::filesystem::path& dir, std::wstring_view pattern_name, const Match& match) {
  WIN32_FIND_DATAW found{};
  const auto pattern = dir / pattern_name;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;  // no such folder yet, or nothing to see
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!match(std::wstring_view(found.cFileName))) continue;
    const auto name = dir / found.cFileName;
    // No sharing: fails (sharing violation) while the writer still holds it.
    HANDLE h = ::CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);  // removes it
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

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

void FileHold::release() noexcept {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNone)));
}

void remove_unheld_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& match) {
  remove_unopened(dir, L"*",
                  [&](std::wstring_view name) { return !is_temp_name(name) && match(platform::narrow(name)); });
}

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

  remove_unopened(dir, L".*", is_temp_name);

  static std::atomic<unsigned> counter{0};
  TempFile tmp;
  for (int attempt = 0; attempt < 100 && tmp.h == INVALID_HANDLE_VALUE; ++attempt) {
    auto name = dir / (L"." + path.filename().wstring() + std::wstring(kTempInfix) +
                       std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    // Shared for deletion, so that the move below can rename it while this
    // handle, the writer's lock, stays open; a sweeper asks for no sharing and
    // is refused. Kept as a hold, it shares reading too: the file is there to
    // be read by others while it is held.
    const DWORD share = FILE_SHARE_DELETE | (options.hold ? FILE_SHARE_READ : 0);
    tmp.h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tmp.h != INVALID_HANDLE_VALUE)
      tmp.name = name;
    else if (::GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (tmp.h == INVALID_HANDLE_VALUE)
    return std::unexpected(sys_error("cannot create a temporary file in", dir, ::GetLastError()));

  if (!write_all(tmp.h, data)) return std::unexpected(sys_error("cannot write", tmp.name, ::GetLastError()));
  if (!::FlushFileBuffers(tmp.h)) return std::unexpected(sys_error("cannot flush", tmp.name, ::GetLastError()));

  if (options.before_rename) options.before_rename();

  // Write-through: the call returns once the move is on disk. The handle is
  // still open, so no sweep can take the file away in between.
  if (!::MoveFileExW(tmp.name.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(sys_error("cannot replace", path, ::GetLastError()));
  tmp.name.clear();
  // The data was flushed above, so closing has nothing left to report. Kept
  // open as the hold, the handle still shares deletion, so the owner can
  // remove the file while holding it.
  if (options.hold)
    *options.hold = FileHold::adopt(reinterpret_cast<std::intptr_t>(std::exchange(tmp.h, INVALID_HANDLE_VALUE)));
  else
    ::CloseHandle(std::exchange(tmp.h, INVALID_HANDLE_VALUE));
  return {};
}

}  // namespace vostrel
