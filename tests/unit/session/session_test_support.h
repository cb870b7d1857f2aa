/*
 * Builds byte buffers for tests from integer lists, text or other buffers, each returned as a new
 * value that shares nothing with its input.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "protocol/bytes.h"

namespace tarn::testing {

inline Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int value : values) {
        // Keeps the low eight bits, so 0x41 and 0x141 give the same byte.
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

inline Bytes bytes(std::string_view text)
{
    auto view = asBytes(text);
    return Bytes(view.begin(), view.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace tarn::testing
