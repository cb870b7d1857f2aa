#pragma once

#include <string>
#include <vector>

namespace tarn::test {

// This process's environment for a child: every entry of its own but those named in `unset` or
// set by `changes` ("NAME=value"), then `changes`.
std::vector<std::string> spawnEnvironment(const std::vector<std::string>& changes,
                                          const std::vector<std::string>& unset = {});

// What posix_spawn takes for argv and envp: pointers into `strings`, then a null.
std::vector<char*> spawnPointers(std::vector<std::string>& strings);

} // namespace tarn::test
