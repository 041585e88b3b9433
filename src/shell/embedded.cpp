// Reading the stored files out of the program file. Ownership: one descriptor
// of the program file, opened on first use and kept for the life of the
// process (a program replaced on disk by an update is still read from the file
// that is running, which is what /proc/self/exe names).
#include "embedded.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vostrel::shell::embedded {

namespace {

int program_file() {
  static const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  return fd;
}

// All of `out` from `offset`, across short reads and signals.
bool read_at(std::uint64_t offset, std::span<unsigned char> out) {
  const int fd = program_file();
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file ends before the table says
    done += static_cast<std::size_t>(n);
  }
  return true;
}

template <class T>
bool read_struct(std::uint64_t offset, T& out) {
  return read_at(offset, {reinterpret_cast<unsigned char*>(&out), sizeof out});
}

}  // namespace

bool read(const File& file, std::span<unsigned char> out) {
  if (out.size() != file.size()) return false;
  if (!file.is_stored()) {
    if (!file.data.empty()) std::memcpy(out.data(), file.data.data(), file.data.size());
    return true;
  }
  return read_at(file.stored.offset, out);
}

std::vector<unsigned char> read(const File& file) {
  std::vector<unsigned char> out(file.size());
  if (!read(file, out)) return {};
  return out;
}

std::uint64_t stored_section(std::string_view name) {
  // The section headers of the program's own ELF file (64-bit, as built), and
  // the section-name table they index into.
  auto missing = [&](std::string_view why) {
    return std::runtime_error("the program file's section " + std::string(name) +
                              " cannot be found: " + std::string(why));
  };
  Elf64_Ehdr header;
  if (!read_struct(0, header)) throw missing("the program file cannot be read");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    throw missing("not a 64-bit ELF file with section headers");
  auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    if (!read_struct(header.e_shoff + i * sizeof(Elf64_Shdr), s)) throw missing("its section headers cannot be read");
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  std::string want(name);
  std::string got(want.size() + 1, '\0');  // the name and its NUL
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (s.sh_type != SHT_PROGBITS || s.sh_name + got.size() > names.sh_size) continue;
    if (!read_at(names.sh_offset + s.sh_name, {reinterpret_cast<unsigned char*>(got.data()), got.size()})) continue;
    if (got.compare(0, want.size(), want) == 0 && got[want.size()] == '\0') return s.sh_offset;
  }
  throw missing("no such section");
}

}  // namespace vostrel::shell::embedded
