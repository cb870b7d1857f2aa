#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarn::test {

// A value set once on some queue and awaited on the test thread. Later sets are ignored.
template <typename T>
class Waitable {
public:
    void set(T value)
    {
        std::lock_guard lock(mutex);
        if (!result) {
            result = std::move(value);
        }
        changed.notify_all();
    }

    // The value, or nothing when `limit` passed first.
    std::optional<T> wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return result.has_value(); });
        return result;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> result;
};

inline std::vector<std::byte> bytesOf(const std::string& text)
{
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

inline std::string textOf(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace tarn::test
