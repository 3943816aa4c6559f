# Cross-compiling for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers: only their thread model gives GCC's std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QD_MINGW}-windres)
# The cross-built libraries (SDL2, libtcc, googletest) live in this prefix.
if(DEFINED ENV{QD_WINDOWS_DEPS})
  set(QD_WINDOWS_DEPS $ENV{QD_WINDOWS_DEPS} CACHE PATH "prefix of the cross-built libraries")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QD_MINGW} ${QD_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests built for Windows run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
