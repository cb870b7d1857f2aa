// The file that keeps pairing codes on machines without a Secret Service, as whatever is on disk
// (an older program's file, a hand edit, a torn copy). Reading never fails in a way a save cannot
// mend: after one save the new code reads back, every code that could be read before still reads
// the same, and a file that could not be parsed is set aside byte for byte, not lost.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/log.h"
#include "fuzz/fuzz_check.h"
#include "platform/linux/secret/file_secret_store.h"

namespace {

namespace fs = std::filesystem;

fs::path root;

const fs::path& folder()
{
    static const fs::path made = [] {
        std::string pattern = (fs::temp_directory_path() / "pairing-code-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        std::atexit([] { fs::remove_all(root); });
        // The store logs each file it sets aside: keep those lines out of the user's log.
        tarn::Log::configure({.directory = fs::path(pattern) / "log", .output = [](std::string_view) {}});
        return fs::path(pattern) / "TarnDisplay";
    }();
    return made;
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The accounts a file is likely to hold (the seeds use them).
constexpr std::array<std::pair<const char*, const char*>, 4> items{{
    {"Tarn Display", "A1B2C3D4-0000-4000-8000-000000000001"},
    {"Tarn Display", "phone"},
    {"other", "phone"},
    {"", ""},
}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fs::remove_all(folder());
    fs::create_directories(folder());
    const fs::path file = folder() / "wireless-codes.json";
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary) << original;

    tarn::FileSecretStore store(file);
    std::array<tl::expected<std::string, tarn::SecretStoreError>, items.size()> before;
    for (std::size_t i = 0; i < items.size(); ++i) {
        before[i] = store.find(items[i].first, items[i].second);
    }
    const bool unreadable = !before[0] && before[0].error() == tarn::SecretStoreError::failed;

    FUZZ_CHECK(store.add("Tarn Display", "new-receiver", "label", "123456").has_value());
    FUZZ_CHECK(store.find("Tarn Display", "new-receiver") == std::string("123456"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (before[i]) {
            FUZZ_CHECK(store.find(items[i].first, items[i].second) == before[i]);
        } else {
            FUZZ_CHECK(before[i].error() == (unreadable ? tarn::SecretStoreError::failed : tarn::SecretStoreError::notFound));
        }
    }
    if (unreadable) {
        int setAside = 0;
        for (const auto& entry : fs::directory_iterator(folder())) {
            if (entry.path().filename().string().starts_with("wireless-codes.json.unreadable-")) {
                FUZZ_CHECK(contentsOf(entry.path()) == original);
                ++setAside;
            }
        }
        FUZZ_CHECK(setAside == 1);
    }
    return 0;
}
