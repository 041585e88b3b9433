# What the library stands on when it is built for Windows. The header-only
# libraries come from the build machine's own packages (nlohmann/json, fmt in
# header-only mode, spdlog, asio, simdjson's header); the system's libraries replace the Linux
# ones: WinHTTP for libcurl, the Credential Manager for libsecret.
set(VOSTREL_HOST_INCLUDE /usr/include CACHE PATH "Where the header-only libraries' headers are")

# Only the libraries' own folders: the host's C library headers must stay out.
set(vostrel_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${vostrel_headers})
foreach(entry asio asio.hpp nlohmann fmt spdlog simdjson.h)
  if(NOT EXISTS ${VOSTREL_HOST_INCLUDE}/${entry})
    message(FATAL_ERROR "${VOSTREL_HOST_INCLUDE}/${entry} is missing (install the packages in scripts/packages.txt)")
  endif()
  file(CREATE_LINK ${VOSTREL_HOST_INCLUDE}/${entry} ${vostrel_headers}/${entry} SYMBOLIC)
endforeach()

add_library(vostrel_windows_deps INTERFACE)
target_include_directories(vostrel_windows_deps SYSTEM INTERFACE ${vostrel_headers})
# Of simdjson only the header: its library is built for Linux alone, so JSON
# is read with nlohmann (core/fast_json.hpp) and fast_json.cpp is left out.
target_compile_definitions(vostrel_windows_deps INTERFACE
  FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(vostrel_windows_deps INTERFACE
  winhttp advapi32 ole32 shell32 ws2_32 mswsock)
