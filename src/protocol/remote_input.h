#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/remote_input_sink.h"

namespace tarn {

// Exact, case-sensitive: "selectall" names no key.
std::optional<RemoteKey> remoteKeyFromText(std::string_view text);

std::string_view text(RemoteKey key);

// Rules for text the receiver asks us to type. Lengths are in UTF-16 code units, the unit the
// receiver's limits are written in.
namespace RemoteText {

inline constexpr std::size_t maxLength = 4096;
inline constexpr std::size_t chunkLength = 20;

// The UTF-16 length of UTF-8 text, or nothing when the bytes are not well-formed UTF-8.
std::optional<std::size_t> utf16Length(std::string_view utf8);

// Well-formed UTF-8, not empty, at most maxLength units, and no NUL character. Text that fails
// is ignored entirely, never truncated.
bool accepts(std::string_view utf8);

// Splits text into pieces of at most chunkLength UTF-16 units without splitting a character
// (an extended grapheme cluster): a character that would overflow the current piece starts
// the next one, and a single character longer than chunkLength is a piece of its own. The
// pieces, joined, give back the text. Ill-formed UTF-8 is typed as U+FFFD.
std::vector<std::string> chunks(std::string_view utf8);

} // namespace RemoteText

} // namespace tarn
