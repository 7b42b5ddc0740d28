# Cross-build for 64-bit Windows from Debian: clang 16 targeting
# x86_64-w64-mingw32 with mingw-w64's headers, CRT and libstdc++ (Debian's
# g++-mingw-w64-x86-64-posix; g++ 12 itself miscompiles coroutines).
#
# scripts/windows-sysroot.sh makes the root this file points at: two links that
# let clang find Debian's mingw GCC (whose folder is named "12-posix", which
# clang does not read as a version), and the libraries Debian ships for Linux
# only, built for Windows from Debian's own sources. The root lives in the
# user's cache folder; QH_WINDOWS_ROOT names another.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(qh_triple x86_64-w64-mingw32)
if(DEFINED ENV{QH_WINDOWS_ROOT} AND NOT "$ENV{QH_WINDOWS_ROOT}" STREQUAL "")
  set(qh_windows_root "$ENV{QH_WINDOWS_ROOT}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qh_windows_root "$ENV{XDG_CACHE_HOME}/quorvel-hub/windows")
else()
  set(qh_windows_root "$ENV{HOME}/.cache/quorvel-hub/windows")
endif()
if(NOT EXISTS "${qh_windows_root}/sysroot/${qh_triple}")
  message(FATAL_ERROR "No Windows sysroot in ${qh_windows_root}: run scripts/windows-sysroot.sh first.")
endif()
# The folder the Windows builds of the libraries are installed into.
set(QH_WINDOWS_PREFIX "${qh_windows_root}/prefix")

set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${qh_triple})
set(CMAKE_CXX_COMPILER_TARGET ${qh_triple})
set(CMAKE_RC_COMPILER ${qh_triple}-windres)
set(CMAKE_AR /usr/bin/${qh_triple}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB /usr/bin/${qh_triple}-ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_SYSROOT "${qh_windows_root}/sysroot")

set(CMAKE_FIND_ROOT_PATH "${qh_windows_root}/sysroot/${qh_triple}" "${QH_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without emulated thread-local storage std::call_once, std::async and
# std::future do not link against mingw's libstdc++. GNU ld links (lld 16
# fails on these libraries). The C++ runtime is mingw's DLLs (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1): linked statically, GNU ld warns of every
# type's name that clang and GCC lay out apart.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-pthread -fuse-ld=bfd")
endforeach()
