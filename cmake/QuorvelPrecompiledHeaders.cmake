# Precompiled headers: the standard library, Qt's core, widgets and network
# headers, nlohmann/json and QCoro are parsed once per build tree, not once per
# translation unit, and gtest/gmock once more for the test binaries.
#
# Every target made by the functions of QuorvelTargets.cmake reuses one of
# three headers (REUSE_FROM): clang only loads a precompiled header built with
# the same code generation flags, so position-independent code (the shared
# libraries) has its own, and the test binaries have theirs with gtest. The
# carriers get the headers' include folders but none of the Qt modules'
# QT_<MODULE>_LIB definitions, so a target that defines fewer of them than
# another sees the same header text as without the precompiled header.
#
# ccache caches the compiles that use a header: the compiler launcher
# (CMakeLists.txt) sets the sloppiness it needs for precompiled headers, clang
# leaves the file's time out of the header (qh_apply_common_settings), and the
# carriers build their header outside the cache with a checksum beside it that
# names no path (qh-pch-compile.sh), which ccache hashes in place of the header.
#
# On by default: from nothing they take about a quarter off the libraries' and
# programs' compiles, less off the tests' (whose own templates dominate).
# Their cost is in a second clone at another path sharing one compiler cache:
# the libraries' and programs' compiles hit the first clone's entries (ccache's
# direct lookup), but the test sources miss. Their command lines name the clone
# (QH_SOURCE_DIR, QH_TEST_DATA_DIR, Qt Test's QT_TESTCASE_* definitions), so
# the direct lookup misses, and the preprocessed text ccache then hashes names
# the header's own source file by its absolute path. -DQH_PRECOMPILED_HEADERS=OFF
# builds without them.
#
# The header holds Qt's: a target that links no Qt (the diff engine and its
# command-line tools) sets DISABLE_PRECOMPILE_HEADERS, or it would reference
# Qt's version tag and differ in code generation (Qt's imported targets put
# -fPIC on all their users, the carriers too).
option(QH_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ON)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A user names the header with a plain -include and the compiler finds the
  # .pch beside it. CMake's own form (-Xclang -include-pch ... -Xclang -include
  # ...) makes ccache run the preprocessor on the header's text without the
  # .pch, which fails (a user lacks the carrier's include folders), so no such
  # compile was ever cached.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

set(QH_PCH_COMMON_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstdio> <cstdlib> <exception> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view>
  <system_error> <type_traits> <unordered_map> <utility> <variant> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QHash> <QList>
  <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>
  <QWidget> <QLabel> <QPainter> <QPushButton> <QHBoxLayout> <QVBoxLayout>
  <nlohmann/json.hpp>
  <QCoroTask>)
set(QH_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# One carrier: an object library of one empty source that builds the header.
function(qh_pch_carrier name pic)
  set(source ${CMAKE_BINARY_DIR}/qh_pch/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header's own translation unit.\n")
  endif()
  add_library(${name} OBJECT ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ${pic})
  target_link_libraries(${name} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  foreach(module Qt6::Gui Qt6::Widgets Qt6::Network)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  qh_apply_common_settings(${name})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  if(QH_COMPILER_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "bash;${PROJECT_SOURCE_DIR}/cmake/qh-pch-compile.sh")
  endif()
endfunction()

# qh_use_precompiled_headers(<target> [TEST]): the target reuses the carrier
# that matches its code generation (made at its first use).
function(qh_use_precompiled_headers target)
  if(NOT QH_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR pic)
    set(carrier qh_pch_pic)
    set(pic ON)
    set(headers ${QH_PCH_COMMON_HEADERS})
  elseif(ARG_TEST)
    set(carrier qh_pch_test)
    set(pic OFF)
    set(headers ${QH_PCH_COMMON_HEADERS} ${QH_PCH_TEST_HEADERS})
  else()
    set(carrier qh_pch_exe)
    set(pic OFF)
    set(headers ${QH_PCH_COMMON_HEADERS})
  endif()
  if(NOT TARGET ${carrier})
    # Targets are global: the first user's directory holds the carrier.
    qh_pch_carrier(${carrier} ${pic} ${headers})
    if(ARG_TEST)
      # gtest's imported targets define GTEST_HAS_PTHREAD on the command line:
      # the header is built with the same definition as its users.
      target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()
