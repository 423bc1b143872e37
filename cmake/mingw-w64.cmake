# Cross-builds the Windows side with Debian's mingw-w64 (g++ 12, posix threads) against the sysroot that
# scripts/setup-deps-win prints: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQH_WIN_SYSROOT=<path>.
# Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QH_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QH_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QH_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QH_MINGW_HOST}-windres)

# try_compile projects read this file again; they get the sysroot passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QH_WIN_SYSROOT)
if(NOT QH_WIN_SYSROOT)
  message(FATAL_ERROR "QH_WIN_SYSROOT is not set: pass the path scripts/setup-deps-win prints")
endif()

# Libraries, headers and packages come from the sysroot and mingw's own folder only, never the host's.
set(CMAKE_FIND_ROOT_PATH ${QH_WIN_SYSROOT} /usr/${QH_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QH_WIN_SYSROOT}/lib/pkgconfig:${QH_WIN_SYSROOT}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Debian installs wine64 outside PATH; /usr/bin/wine would pick it too, but by guessing.
find_program(QH_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Debian's Wine comes without its preloader, which keeps free the addresses Wine maps for every Windows
# program. With address randomisation the heap now and then lands there and the program fails at once
# ("failed to map the shared user data"), so programs run with randomisation off.
find_program(QH_SETARCH NAMES setarch NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QH_SETARCH} x86_64 --addr-no-randomize ${QH_WINE64})

# There is no Qt 6 for Windows here; warnings fail the build as in the Linux test build.
set(QH_BUILD_APP OFF CACHE BOOL "Build the Qt desktop executable" FORCE)
set(QH_WERROR ON CACHE BOOL "Treat warnings as errors")

# One self-contained executable per program: no mingw runtime DLLs to find under Wine. g++ 12 in C++23 emits
# type_info::operator== inline and libstdc++ defines it too, so the static link sees it twice.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
