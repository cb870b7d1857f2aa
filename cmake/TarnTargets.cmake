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

# tarn_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES NAME VALUE ...]) — one GoogleTest
# binary, its cases registered with CTest; PROPERTIES are set on every case (a fixture, a timeout).
function(tarn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  tarn_warnings(${name})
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
