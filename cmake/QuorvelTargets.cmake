# One function per kind of target, so that every target gets the same flags.

function(qh_apply_common_settings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror=switch -Werror=return-type)
  if(QH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH QT_NO_KEYWORDS)
  if(QH_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QH_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # No build time inside precompiled headers, so ccache can reuse them.
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

include(QuorvelPrecompiledHeaders)

# qh_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Creates the library quorvel_<name> (static, or shared with QH_SHARED_LIBS);
# headers are included by their path from src/ ("core/logger.h").
function(qh_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(quorvel_${name} ${QH_LIBRARY_TYPE} ${ARG_SOURCES})
  add_library(quorvel::${name} ALIAS quorvel_${name})
  target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  qh_apply_common_settings(quorvel_${name})
  qh_use_precompiled_headers(quorvel_${name})
endfunction()

# qh_add_executable(<name> SOURCES ... [LIBS ...])
function(qh_add_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  qh_apply_common_settings(${name})
  qh_use_precompiled_headers(${name})
endfunction()

# qh_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s])
# A GoogleTest binary with our main (QApplication, offscreen, UTC); every
# test in it carries the label of the layer it tests.
function(qh_add_test name)
  # PATH_FIRST <dir>: the tests run with <dir> first on PATH.
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;PATH_FIRST" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "qh_add_test(${name}) needs a LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(discovery_timeout 30)
  if(WIN32)
    # Windows programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR), whose
    # first start makes the prefix (some 15 s): the suite's label is `windows`.
    set(ARG_LABEL windows)
    set(discovery_timeout 120)
  endif()
  set(path_first)
  if(ARG_PATH_FIRST)
    set(path_first ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${ARG_PATH_FIRST}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvel_test_support)
  qh_apply_common_settings(${name})
  qh_use_precompiled_headers(${name} TEST)
  if(QH_UNITY_TESTS)
    # A binary's test files compile a few to one translation unit: they share
    # most of their headers and the templates those instantiate, which are
    # parsed, instantiated and generated once per unit instead of per file.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QH_UNITY_TEST_BATCH})
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its parameter's name
  # (or index) alone, not with GoogleTest's "  # GetParam() = ..." comment,
  # which holds spaces: ctest's record of each test's time splits its lines
  # at spaces, so such a test never had a time and ran in declared order.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT ${discovery_timeout}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES
      LABELS ${ARG_LABEL}
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${QH_TEST_ENVIRONMENT}"
      ${path_first})
endfunction()

# qh_add_xvfb_test(<test target> LABEL <label> [FILTER <gtest filter>] [TIMEOUT s]
#                  [WITHOUT_LEAK_CHECK] [SHARDS n])
# Runs a GoogleTest binary once more in real X windows under Xvfb (ctest's
# `<target>_xvfb`), the same binary as its offscreen tests, so the window tests
# run under the sanitizers there too. The `xvfb_tests` target builds every
# such binary. WITHOUT_LEAK_CHECK: LeakSanitizer stays off for a binary that
# loads and unloads a system library whose allocations it cannot name.
# SHARDS n (n > 1): the binary's tests are split by GoogleTest's sharding into
# `<target>_xvfb_1` ... `<target>_xvfb_n`, one process and one Xvfb each, so
# that ctest runs the parts side by side.
function(qh_add_xvfb_test target)
  cmake_parse_arguments(ARG "WITHOUT_LEAK_CHECK" "LABEL;FILTER;TIMEOUT;SHARDS" "" ${ARGN})
  if(NOT TARGET xvfb_tests)
    add_custom_target(xvfb_tests)
  endif()
  add_dependencies(xvfb_tests ${target})
  if(NOT ARG_TIMEOUT)
    # A whole binary in one process, under the sanitizers: the asset screens'
    # took 181 s on a loaded machine (118 s without the sanitizers).
    set(ARG_TIMEOUT 480)
  endif()
  if(QH_SANITIZE)
    # Qt's xcb platform reads the keyboard's atom names through libxkbcommon-x11,
    # which copies each with strndup from a reply that holds no terminating
    # zero; strict_string_checks (tests/support/test_main.cpp) reads such a
    # copy's source to its end and aborts at start-up. Only that library's
    # calls are let through; every other check stays as it is.
    set(suppressions ${CMAKE_BINARY_DIR}/xcb-asan.supp)
    file(CONFIGURE OUTPUT ${suppressions} CONTENT "interceptor_via_lib:libxkbcommon-x11\n")
    set(environment "ASAN_OPTIONS=suppressions=${suppressions}")
    if(ARG_WITHOUT_LEAK_CHECK)
      string(APPEND environment ":detect_leaks=0")
    endif()
  else()
    set(environment)
  endif()
  set(args $<TARGET_FILE:${target}>)
  if(ARG_FILTER)
    list(APPEND args --gtest_filter=${ARG_FILTER})
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${target}_xvfb COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-xvfb.sh ${args})
    set_tests_properties(${target}_xvfb PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
      ENVIRONMENT "${environment}")
  else()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(name ${target}_xvfb_${number})
      set(shard_environment ${environment} GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index})
      add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-xvfb.sh ${args})
      set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
        ENVIRONMENT "${shard_environment}")
    endforeach()
  endif()
endfunction()

# With shared libraries (the test and dev builds), each library binds the calls
# of its own functions when it is linked, as Qt's libraries do. Unbound, every
# test process spent 0.3 to 0.5 s of CPU in the dynamic loader looking them up
# (a window test's process loads some 20 of these libraries). The release
# build links static libraries and is not touched.
#
# Their relative relocations are packed (DT_RELR, glibc 2.36 and later): a
# sanitized library's pointers in data (vtables, the sanitizers' descriptors of
# globals, types and source locations) need some five million of them in a
# window test's process, which the loader read as 24-byte entries at every
# start.
if(QH_SHARED_LIBS AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,-Bsymbolic-functions -Wl,-z,pack-relative-relocs")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-z,pack-relative-relocs")
endif()
