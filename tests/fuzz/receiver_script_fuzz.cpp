// Script files of tarn-receiver, as a user writes them. Whatever the text, parsing gives either
// steps or an error on a line of the file, and every step keeps its own text: that text alone
// parses back to the same action, so the step the receiver reports is the step it runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tarn-receiver/receiver_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    auto steps = tarn::receiver::parseScript(text);
    if (!steps) {
        FUZZ_CHECK(steps.error().line >= 1 && steps.error().line <= lines);
        FUZZ_CHECK(!steps.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(steps->size() <= lines);
    FUZZ_CHECK(std::is_sorted(steps->begin(), steps->end(),
                              [](const auto& a, const auto& b) { return a.at < b.at; }));
    for (const tarn::receiver::ScriptStep& step : *steps) {
        FUZZ_CHECK(step.at.count() >= 0);
        auto again = tarn::receiver::parseScriptStep(step.text);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->action == step.action);
        FUZZ_CHECK(again->at.count() == 0);
    }
    return 0;
}
