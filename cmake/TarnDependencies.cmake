# Every library comes from the system (scripts/bootstrap installs the Debian packages).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Qt for the program and the tools (window, tray, single-instance socket, translations, widget
# tests); found here so that its targets are seen by every folder that links a library built on it.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets Network Test LinguistTools)
find_package(OpenSSL 3 REQUIRED)
if(TARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TARN_BUILD_BENCH AND NOT TARN_FUZZ)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# Standalone Asio is header-only.
add_library(tarn_asio INTERFACE)
# Every file must agree on how Asio allocates aligned memory, whatever it included first.
target_compile_definitions(tarn_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tarn_asio INTERFACE Threads::Threads)
# Asio's atomic_thread_fence makes GCC warn at every handler under ThreadSanitizer.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tarn_asio INTERFACE -Wno-tsan)
endif()
