// Stands in for bash and an agent in the Windows child-process tests: built as
// "bash.exe" and put first on the search path, it runs `bash.exe -c SCRIPT`
// where SCRIPT is a list of commands, one a line:
//   echo TEXT        TEXT on standard output      err TEXT   TEXT on standard error
//   env NAME         the variable's value          pwd        the working folder
//   stdin            "eof" when standard input is at its end at once
//   stdin-all        the whole of standard input, then "--end"
//   envlen NAME      the length of the variable's value, in characters
//   sleep MS         waits MS milliseconds          exit N     ends with code N
//   spawn            starts a grandchild that sleeps for minutes; prints its pid
//   ignore           ignores console interrupts (Ctrl+C, Ctrl+Break)
//   script           the script as received, line by line, then "--end"
//   partial TEXT     TEXT without a line end
//   xs N             N "x" characters without a line end (errxs: on standard error)
//   byte HH          the byte of hexadecimal value HH
// A line starting with "#" is a comment. Output is flushed after every command.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void put(HANDLE h, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc != 3 || std::wstring(argv[1]) != L"-c") {
    std::fprintf(stderr, "usage: bash.exe -c SCRIPT (got %d arguments)\n", argc);
    return 2;
  }
  const std::string script = narrow(argv[2]);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);

  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos <= script.size();) {
    auto nl = script.find('\n', pos);
    if (nl == std::string::npos) nl = script.size();
    lines.push_back(script.substr(pos, nl - pos));
    pos = nl + 1;
  }
  for (const auto& line : lines) {
    const auto sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd.empty() || cmd[0] == '#') continue;
    if (cmd == "echo") {
      put(out, arg + "\n");
    } else if (cmd == "partial") {
      put(out, arg);
    } else if (cmd == "xs" || cmd == "errxs") {
      const std::string block(65536, 'x');
      for (unsigned long long left = std::strtoull(arg.c_str(), nullptr, 10); left > 0;) {
        const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        put(cmd == "xs" ? out : err, block.substr(0, n));
        left -= n;
      }
    } else if (cmd == "byte") {
      put(out, std::string(1, static_cast<char>(std::strtoul(arg.c_str(), nullptr, 16))));
    } else if (cmd == "err") {
      put(err, arg + "\n");
    } else if (cmd == "env") {
      std::wstring name(arg.begin(), arg.end());
      std::wstring value(32767, L'\0');
      DWORD n = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      value.resize(n);
      put(out, (n ? narrow(value) : std::string("<unset>")) + "\n");
    } else if (cmd == "pwd") {
      std::wstring dir(32767, L'\0');
      dir.resize(::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
      put(out, narrow(dir) + "\n");
    } else if (cmd == "stdin") {
      char c;
      DWORD n = 0;
      BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
      put(out, ok && n == 0 ? "eof\n" : "data\n");
    } else if (cmd == "stdin-all") {
      std::string all;
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
      put(out, all + "\n--end\n");
    } else if (cmd == "envlen") {
      std::wstring name(arg.begin(), arg.end());
      DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
      put(out, std::to_string(n ? n - 1 : 0) + "\n");
    } else if (cmd == "sleep") {
      ::Sleep(static_cast<DWORD>(std::strtoul(arg.c_str(), nullptr, 10)));
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else if (cmd == "ignore") {
      ::SetConsoleCtrlHandler(nullptr, TRUE);
    } else if (cmd == "spawn") {
      wchar_t self[MAX_PATH];
      ::GetModuleFileNameW(nullptr, self, MAX_PATH);
      std::wstring cmdline = L"\"" + std::wstring(self) + L"\" -c \"ignore\nsleep 600000\"";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // Not inheriting the pipes: the grandchild must not hold the output open.
      if (!::CreateProcessW(self, cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi)) {
        put(err, "spawn failed\n");
        return 3;
      }
      put(out, std::to_string(pi.dwProcessId) + "\n");
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
    } else if (cmd == "script") {
      put(out, script + "\n--end\n");
    } else {
      put(err, "unknown command: " + cmd + "\n");
      return 2;
    }
  }
  return 0;
}
