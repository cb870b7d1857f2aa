#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::testing {

// Lines that show when they were torn or interleaved: "<writer> <number> <length> <payload>\n",
// where the payload is `length` copies of one letter chosen by the number.
inline std::string numberedLine(std::string_view writer, std::int64_t number)
{
    const auto length = static_cast<std::size_t>((number * 7919) % 113 + 1);
    const char letter = static_cast<char>('a' + number % 26);
    return std::string(writer) + " " + std::to_string(number) + " " + std::to_string(length) + " " +
           std::string(length, letter) + "\n";
}

struct NumberedLine {
    std::string writer;
    std::int64_t number = 0;
};

// The writer and number of a line (without its line feed) that numberedLine made; nothing for any other text.
inline std::optional<NumberedLine> parseNumberedLine(std::string_view line)
{
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos || firstSpace == 0) {
        return std::nullopt;
    }
    NumberedLine parsed{std::string(line.substr(0, firstSpace))};
    const auto rest = line.substr(firstSpace + 1);
    const auto secondSpace = rest.find(' ');
    if (secondSpace == std::string_view::npos) {
        return std::nullopt;
    }
    const auto numberText = rest.substr(0, secondSpace);
    if (std::from_chars(numberText.data(), numberText.data() + numberText.size(), parsed.number).ptr !=
        numberText.data() + numberText.size()) {
        return std::nullopt;
    }
    const std::string expected = numberedLine(parsed.writer, parsed.number);
    if (std::string(line) + "\n" != expected) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace tarn::testing
