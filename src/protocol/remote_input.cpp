/*
 * Maps key names to RemoteKey values and back, and checks and splits text that is to be typed.
 * accepts rests on utf16Length, which turns down ill-formed UTF-8; chunks calls neither, replaces
 * bad bytes instead, and cuts the UTF-16 form only where clusterBoundaries allows. No state is
 * kept between calls.
 */
#include "protocol/remote_input.h"

#include <cstdint>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tarn {

namespace {

// Indexed by the numeric value of RemoteKey, so the order must match the enum's; two swapped
// entries would still compile.
constexpr std::array<std::string_view, 12> keyNames{
    "backspace", "enter", "tab", "escape", "left", "right", "up", "down", "selectAll", "copy", "paste", "undo"};

// Boundaries of the extended grapheme clusters of `text`, the first (0) and last included.
std::vector<std::int32_t> clusterBoundaries(const icu::UnicodeString& text)
{
    std::vector<std::int32_t> boundaries;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && characters) {
        characters->setText(text);
        for (std::int32_t at = characters->first(); at != icu::BreakIterator::DONE; at = characters->next()) {
            boundaries.push_back(at);
        }
        return boundaries;
    }
    // Without ICU's rules, code points are the next best unit: a surrogate pair stays whole.
    const char16_t* units = text.getBuffer();
    const std::int32_t length = text.length();
    std::int32_t at = 0;
    boundaries.push_back(0);
    while (at < length) {
        // Advances by two units over a surrogate pair and by one otherwise, so the last boundary
        // pushed is exactly length.
        U16_FWD_1(units, at, length);
        boundaries.push_back(at);
    }
    return boundaries;
}

std::string toUtf8(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

} // namespace

std::optional<RemoteKey> remoteKeyFromText(std::string_view text)
{
    for (RemoteKey key : allRemoteKeys) {
        if (keyNames[static_cast<std::size_t>(key)] == text) {
            return key;
        }
    }
    return std::nullopt;
}

std::string_view text(RemoteKey key)
{
    return keyNames[static_cast<std::size_t>(key)];
}

namespace RemoteText {

std::optional<std::size_t> utf16Length(std::string_view utf8)
{
    // ICU's macros index with int32_t; nothing this long is a text to type anyway.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::size_t units = 0;
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative code point.
        if (c < 0) {
            return std::nullopt;
        }
        // One unit up to U+FFFF, two above: "a" followed by U+1F600 is five bytes but three units.
        units += U16_LENGTH(c);
    }
    return units;
}

bool accepts(std::string_view utf8)
{
    if (utf8.empty() || utf8.find('\0') != std::string_view::npos) {
        return false;
    }
    auto units = utf16Length(utf8);
    // Exactly 4096 units still pass.
    return units && *units <= maxLength;
}

std::vector<std::string> chunks(std::string_view utf8)
{
    std::vector<std::string> pieces;
    // The size check keeps the cast to int32_t below from overflowing; maxLength is not applied
    // here.
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return pieces;
    }
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    const auto boundaries = clusterBoundaries(text);
    const auto limit = static_cast<std::int32_t>(chunkLength);
    std::int32_t pieceStart = 0;
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        const std::int32_t clusterStart = boundaries[i - 1];
        const std::int32_t clusterEnd = boundaries[i];
        // With clusters ending at 19 and 22, 22 - 0 exceeds 20, so units 0 to 19 become a piece
        // and the next starts at 19. The first condition stops a cluster longer than the limit
        // from pushing an empty piece before itself.
        if (clusterStart > pieceStart && clusterEnd - pieceStart > limit) {
            pieces.push_back(toUtf8(text, pieceStart, clusterStart));
            pieceStart = clusterStart;
        }
    }
    // The loop closes a piece only when a later cluster overflows it, so the last piece is still
    // open here.
    if (text.length() > pieceStart) {
        pieces.push_back(toUtf8(text, pieceStart, text.length()));
    }
    return pieces;
}

} // namespace RemoteText

} // namespace tarn
