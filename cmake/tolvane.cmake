# Build conventions shared by every subsystem: warnings, sanitizers, static
# Windows executables, and the helpers that declare libraries, unit tests and
# fuzz targets.

set(TOLVANE_RESULTS_DIR ${CMAKE_BINARY_DIR}/test-results)
file(MAKE_DIRECTORY ${TOLVANE_RESULTS_DIR})

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(WIN32)
  # Windows 7 is the oldest system the program runs on.
  add_compile_definitions(WINVER=0x0601 _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  # One self-contained executable: no mingw runtime DLLs to ship or find under Wine.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(TOLVANE_TEST_EMULATOR ${CMAKE_SOURCE_DIR}/tests/harness/wine-run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_TEST_EMULATOR})
  set(TOLVANE_RESULTS_PATH_PREFIX "Z:")
  # i686 code cannot be executed on these machines; its tests are built only.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TOLVANE_RUN_TESTS OFF)
  else()
    set(TOLVANE_RUN_TESTS ON)
  endif()
  set(TOLVANE_PLATFORM_LABEL wine)
else()
  set(TOLVANE_RESULTS_PATH_PREFIX "")
  set(TOLVANE_RUN_TESTS ON)
  set(TOLVANE_PLATFORM_LABEL native)
endif()

if(TOLVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TOLVANE_FUZZ)
  # clang 14 cannot emit the function sanitizer's prologue data for coroutines
  # built with coverage ("Cannot represent a difference across sections"), and
  # the proxy negotiations are coroutines; the rest of UBSan stays on, and is
  # fatal as in the sanitizer build, so that a finding stops the fuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tolvane_library(name SOURCES ... [WIN32_SOURCES ...] [DEPS ...] [WIN32_DEPS ...])
# A static library of one subsystem module. Portable sources are built
# everywhere; WIN32_SOURCES only for Windows.
function(tolvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;WIN32_SOURCES;NATIVE_SOURCES;DEPS;WIN32_DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(WIN32)
    list(APPEND sources ${ARG_WIN32_SOURCES})
  else()
    list(APPEND sources ${ARG_NATIVE_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(WIN32 AND ARG_WIN32_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_WIN32_DEPS})
  endif()
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
endfunction()

# tolvane_unit_test(name SOURCES ... [LIBS ...] [WIN32_ONLY] [TIMEOUT s] [LABELS ...]
#                   [PEERS script])
# One GoogleTest program, run by ctest as one test (natively, or under Wine
# through the emulator). Each run writes a JUnit-style report that the test
# command sums up into its closing line. With PEERS the test runs inside a
# peer script (a file name in tests/peers/, or an absolute path), which
# starts the peers, runs the program with their ports in the environment and
# stops them again; such a test is labelled "peers".
function(tolvane_unit_test name)
  cmake_parse_arguments(ARG "WIN32_ONLY;NO_GTEST_MAIN" "TIMEOUT;PEERS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_WIN32_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(NOT TOLVANE_RUN_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The sanitizer build runs several times slower, and the test command runs
  # it at a lower priority beside the Windows suite: on a machine that suite
  # (or a second run's) keeps busy, a test of a few seconds took minutes.
  if(TOLVANE_SANITIZE OR TOLVANE_FUZZ)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  set(report --gtest_output=xml:${TOLVANE_RESULTS_PATH_PREFIX}${TOLVANE_RESULTS_DIR}/${name}.xml)
  if(ARG_PEERS)
    set(script ${ARG_PEERS})
    if(NOT IS_ABSOLUTE ${script})
      set(script ${CMAKE_SOURCE_DIR}/tests/peers/${script})
    endif()
    # The script is no target, so ctest puts no emulator in front of it: it
    # is handed the emulator (under Wine) and the program to run.
    add_test(NAME ${name} COMMAND ${script} ${TOLVANE_TEST_EMULATOR} $<TARGET_FILE:${name}> ${report})
    list(APPEND ARG_LABELS peers)
  else()
    add_test(NAME ${name} COMMAND ${name} ${report})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       LABELS "unit;${TOLVANE_PLATFORM_LABEL};${ARG_LABELS}")
endfunction()

# tolvane_fuzz_target(name SOURCES ... [LIBS ...])
# With TOLVANE_FUZZ a libFuzzer program run by ctest for TOLVANE_FUZZ_SECONDS
# from its seed corpus (tests/fuzz/corpus/<name>, if present). In every other
# native build the same entry point is linked with a replay driver and run over
# the seed corpus, so the target keeps compiling and its seeds keep passing.
function(tolvane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    return()
  endif()
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_property(GLOBAL APPEND PROPERTY TOLVANE_FUZZ_TARGETS ${name})
  if(TOLVANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    file(MAKE_DIRECTORY ${work})
    set(dirs ${work})
    if(EXISTS ${corpus})
      list(APPEND dirs ${corpus})
    endif()
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${TOLVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 ${dirs})
    math(EXPR limit "${TOLVANE_FUZZ_SECONDS} + 120")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS "fuzz")
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name} ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS "fuzz-replay;${TOLVANE_PLATFORM_LABEL}")
  endif()
endfunction()
