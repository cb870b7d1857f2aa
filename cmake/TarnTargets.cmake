# Warnings for every target of ours; CMAKE_COMPILE_WARNING_AS_ERROR turns them into errors (CI).
function(tarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    # Designated initialisers that leave members at their defaults are intended.
    -Wno-missing-field-initializers)
  # At -O1 with sanitizers GCC 12 reports members of optionals inside coroutine frames as maybe
  # uninitialised; the optimised build keeps the warning, where it is reliable.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# tarn_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]) — one static library per folder,
# includable as "folder/file.h". DEPS are public: only what the library's own headers include, so
# that a dependent sees no more than it may use. Everything the .cpp files alone need is a PRIVATE_DEPS.
function(tarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tarn_warnings(${name})
endfunction()

# Test code builds quickly: in the release build it is not optimised and carries line tables only
# (enough for backtraces), while the program's own code keeps -O2 and full debug info. In the
# sanitizer trees (Debug) test code is not optimised either, and is still instrumented: at -O1
# instrumenting the tests' many small functions took a third more time than the tests then saved,
# and the program's code keeps the sanitizers' -O1. (At -O1 GCC 12 also reports strings built in
# test tables as out of bounds, which they are not.) Every test file is compiled with -pthread, as
# those using GLib are, so that all of them agree with the precompiled headers on _REENTRANT.
function(tarn_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0 -g1> $<$<CONFIG:Debug>:-O0> -pthread)
endfunction()

# tarn_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES NAME VALUE ...]) — one GoogleTest
# binary, its cases registered with CTest; PROPERTIES are set on every case (a fixture, a timeout).
# Its files get the tests' precompiled headers (tarn_precompile_tests).
function(tarn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  tarn_warnings(${name})
  tarn_test_code(${name})
  if(TARN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A batch includes its files as headers, and GCC then warns of every template instantiated with a
    # type from a file's anonymous namespace, which is as sound as in the file alone.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set_property(GLOBAL APPEND PROPERTY TARN_TEST_TARGETS ${name})
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  list(APPEND props ${ARG_PROPERTIES})
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
  if(NOT "integration" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TARN_UNIT_TEST_TARGETS ${name})
  endif()
endfunction()

# tarn_fuzzer(NAME SOURCE DEPS ...) — a libFuzzer target under TARN_FUZZ; otherwise a
# replay binary that runs the seed corpus through the same entry point as a unit test. Either
# way it joins TARN_FUZZ_TARGETS, which the custom target tarn_fuzzers builds and nothing else.
function(tarn_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  set_property(GLOBAL APPEND PROPERTY TARN_FUZZ_TARGETS ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  tarn_warnings(${name})
  if(TARN_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz-replay)
    set_property(GLOBAL APPEND PROPERTY TARN_UNIT_TEST_TARGETS ${name})
  endif()
endfunction()

# Whether `target` is compiled with Qt's flags: Qt6::Core gives its users -fPIC, which a
# precompiled header must share. Private links of static libraries ($<LINK_ONLY:...>) carry no flags.
function(tarn_uses_qt target out)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    # The test's own links, then only what each dependency hands on to its users.
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(link AND NOT link MATCHES "^\\$<" AND NOT link MATCHES "-NOTFOUND$")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The heavy headers nearly every test includes (GoogleTest, GoogleMock, nlohmann-json and the
# standard library) are compiled once per build instead of once per test file: one precompiled
# header for tests built with Qt's flags and one for the rest, each reused by every test of its kind.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns this off.
function(tarn_precompile_tests)
  set(headers <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> <algorithm> <chrono> <cstdint> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/tarn_test_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The tests' precompiled headers are built with this file.\n")
  foreach(host tarn_test_headers tarn_qt_test_headers)
    add_library(${host} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${host} PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
    target_precompile_headers(${host} PRIVATE ${headers})
    tarn_warnings(${host})
    tarn_test_code(${host})
  endforeach()
  target_link_libraries(tarn_qt_test_headers PRIVATE Qt6::Core)
  get_property(targets GLOBAL PROPERTY TARN_TEST_TARGETS)
  foreach(target IN LISTS targets)
    tarn_uses_qt(${target} qt)
    if(qt)
      target_precompile_headers(${target} REUSE_FROM tarn_qt_test_headers)
    else()
      target_precompile_headers(${target} REUSE_FROM tarn_test_headers)
    endif()
  endforeach()
endfunction()
