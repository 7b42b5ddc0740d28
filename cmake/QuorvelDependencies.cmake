# Every library the project builds against, found once for all targets.
# Imported targets' include folders are system includes, so warnings-as-errors
# only ever applies to our own code.
if(QH_WITHOUT_QT)
  # The layers without Qt: the diff engine (zstd), the schema types (JSON) and
  # the tests. On Windows these are the builds of scripts/windows-sysroot.sh,
  # linked statically.
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(zstd REQUIRED)
  if(TARGET zstd::libzstd_shared)
    set(QH_ZSTD zstd::libzstd_shared)
  else()
    set(QH_ZSTD zstd::libzstd_static)
  endif()
  if(QH_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()
set(QH_ZSTD zstd::libzstd_shared)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Concurrent Test
             OPTIONAL_COMPONENTS OpenGLWidgets)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(zstd REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(qrencode IMPORTED_TARGET libqrencode)
pkg_check_modules(mpv IMPORTED_TARGET mpv)
find_package(ZXing QUIET)
# The sign-in session is kept in the system's credential store; a build without
# it would keep it in a file on every machine.
find_package(Qt6Keychain QUIET)
if(NOT Qt6Keychain_FOUND)
  message(FATAL_ERROR "QtKeychain for Qt 6 was not found (Debian: qtkeychain-qt6-dev): the sign-in "
                      "session is kept in the system's credential store through it. "
                      "Run scripts/install-deps.sh.")
endif()

if(QH_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QH_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
