# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# flavour of g++, which has std::thread and std::mutex). Programs built with it
# run under wine here: CMake's crosscompiling emulator lets ctest run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOSTREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VOSTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOSTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOSTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: the C++ runtime and winpthread linked in,
# so nothing has to be copied next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VOSTREL_WINE wine)
if(VOSTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSTREL_WINE})
endif()
