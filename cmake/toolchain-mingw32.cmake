# 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686). The posix thread model is the one
# whose C++ runtime has std::mutex and std::thread.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NEGAUTH_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NEGAUTH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NEGAUTH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NEGAUTH_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NEGAUTH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
