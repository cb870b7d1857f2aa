#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::test {

// A fresh folder under the temporary directory, private to its owner, removed with everything in
// it at the end.
class TempFolder {
public:
    // `prefix` names the folder ("<prefix>-XXXXXX") so that leftovers say whose they were.
    explicit TempFolder(std::string_view prefix = "tarn-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return root / name; }

private:
    std::filesystem::path root;
};

// The whole file, empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view content);

} // namespace tarn::test
