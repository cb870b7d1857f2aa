#pragma once

namespace tarn::app {

// The program's version, from the build (the project's version in CMakeLists.txt).
inline constexpr const char* programVersion = TARN_VERSION;

} // namespace tarn::app
