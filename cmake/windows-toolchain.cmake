# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model:
# std::thread and std::mutex need it), test programs run under wine.
#   -DZOR_WINDOWS_PREFIX=DIR  the libraries cross-built by scripts/windows-deps.sh
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOR_MINGW}-windres)
set(CMAKE_AR ${ZOR_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOR_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries, headers and packages come from the mingw sysroot and the
# dependency prefix only, never from the build machine; programs from the
# build machine.
set(ZOR_WINDOWS_PREFIX "" CACHE PATH "Prefix of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOR_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${ZOR_MINGW})
if(ZOR_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZOR_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "${ZOR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything linked in: a program under wine then needs no run-time DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test programs through wine, in the
# prefix ZOR_WINE_PREFIX (scripts/wine-prefix.sh) when one is named.
set(ZOR_WINE_PREFIX "" CACHE PATH "wine prefix of the tests")
find_program(ZOR_WINE wine NO_CMAKE_FIND_ROOT_PATH)
if(ZOR_WINE AND ZOR_WINE_PREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${ZOR_WINE_PREFIX} WINEDEBUG=-all ${ZOR_WINE})
elseif(ZOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOR_WINE})
endif()
