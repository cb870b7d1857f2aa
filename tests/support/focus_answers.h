#pragma once

#include <chrono>
#include <thread>

#include "platform/focused_input.h"

namespace tarn::test {

// Asks `detector` until its answer for `point` is `expected`, for up to `limit`: the toolkit
// moves the focus, and tells the accessibility bus of it, in its own time.
inline bool answersWithin(FocusedInput& detector, GlobalPoint point, bool expected,
                          std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (detector.isEditableFocused(point) == expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace tarn::test
