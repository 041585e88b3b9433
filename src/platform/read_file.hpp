// A whole file read into memory, for the small configuration files the back
// end reads. The error (AppError::Other) is the C library's text for the
// reason ("No such file or directory", ...).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace vostrel::platform {

[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vostrel::platform
