# Every library the project builds against, found once for all targets.
# Imported targets' include folders are system includes, so warnings-as-errors
# only ever applies to our own code.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Sql Concurrent Test
             OPTIONAL_COMPONENTS HttpServer OpenGLWidgets)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(zstd REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(divsufsort IMPORTED_TARGET libdivsufsort)
pkg_check_modules(qrencode IMPORTED_TARGET libqrencode)
pkg_check_modules(mpv IMPORTED_TARGET mpv)
find_package(ZXing QUIET)
find_package(Qt6Keychain QUIET)

if(QH_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QH_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
