/*
 * Turns script text into timed steps that hold what to send or change, without sending anything
 * itself. loadScript reads a file and hands it to parseScript, which splits it into lines;
 * parseSteps takes steps given one by one. Both pass each step to parseScriptStep, which reads the
 * optional time and the action word, and parseAction picks the parser for the arguments. Parsing
 * works on views into the caller's text, while finished steps own copies, so they outlive it. The
 * first bad step ends the parse with an error and no steps are returned.
 */
#include "tarn-receiver/receiver_script.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/argument_values.h"
#include "tarn-receiver/outgoing_messages.h"
#include "tarn-receiver/text_fields.h"

namespace tarn::receiver {

namespace {

// The longest wait a step may name: a day and some, enough for any soak test.
constexpr double maxStepSeconds = 100'000;

// Strips carriage returns and newlines as well as blanks, so lines ending in CR LF parse like
// plain ones. The result is a view into the same storage as the argument.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes the first blank-separated word off `text`.
std::string_view nextWord(std::string_view& text)
{
    text = trimmed(text);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    std::string_view word = text.substr(0, end);
    // Trimming the remainder too lets callers use empty() to ask whether another word follows;
    // trailing blanks never count as an argument.
    text = trimmed(text.substr(end));
    return word;
}

// Splits the arguments into exactly `count` words.
std::optional<std::vector<std::string_view>> words(std::string_view text, std::size_t count)
{
    // Expects text already trimmed, as nextWord leaves it: each round then takes at least one
    // character, and empty text gives zero words. Text of blanks alone would yield one empty word.
    std::vector<std::string_view> result;
    while (!text.empty()) {
        result.push_back(nextWord(text));
    }
    if (result.size() != count) {
        return std::nullopt;
    }
    return result;
}

// Pairs digits across blanks: `high` holds the first digit of a byte until its partner arrives.
// "48 65" gives 4 * 16 + 8 = 0x48, then 0x65, and "4 8" also gives 0x48.
tl::expected<Bytes, std::string> hexBytes(std::string_view text)
{
    Bytes bytes;
    std::optional<int> high;
    for (char c : text) {
        if (isBlank(c)) {
            continue;
        }
        const auto digit = tools::hexDigit(c);
        if (!digit) {
            return tl::make_unexpected("raw takes hex digits");
        }
        if (high) {
            bytes.push_back(static_cast<std::byte>(*high * 16 + *digit));
            high.reset();
        } else {
            high = digit;
        }
    }
    // A digit still waiting in `high` means an odd count: "abc" yields 0xAB and leaves c over.
    if (high || bytes.empty()) {
        return tl::make_unexpected("raw takes whole bytes: an even number of hex digits, at least two");
    }
    return bytes;
}

// Builds the four bytes of a length header from decimal or hex: "0x100" is read as 256 and becomes
// 00 00 01 00. The prefix is cut off first because from_chars does not accept it in base 16.
tl::expected<Bytes, std::string> rawHeader(std::string_view word)
{
    std::uint64_t value = 0;
    const bool hex = word.starts_with("0x") || word.starts_with("0X");
    const std::string_view digits = hex ? word.substr(2) : word;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // The end check refuses trailing text such as "12 34". Since `value` has 64 bits, 4294967296
    // parses and is caught by the comparison; numbers too large for 64 bits are caught by the
    // error code.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > 0xFFFFFFFFu) {
        return tl::make_unexpected("raw-header takes a length from 0 to 4294967295");
    }
    Bytes bytes(4);
    writeBigEndian32(static_cast<std::uint32_t>(value), bytes.data());
    return bytes;
}

// PHASE is stored as written, without a check against known phases, so a script can send an
// arbitrary word there.
tl::expected<ScriptAction, std::string> parseTouch(std::string_view arguments)
{
    const auto parts = words(arguments, 3);
    if (!parts) {
        return tl::make_unexpected("touch takes PHASE X Y");
    }
    const auto x = finiteNumber((*parts)[1]);
    const auto y = finiteNumber((*parts)[2]);
    if (!x || !y) {
        return tl::make_unexpected("touch takes numbers for X and Y");
    }
    return Step::SendTouch{std::string((*parts)[0]), *x, *y};
}

// Unlike a touch, the finished message is built here, at parse time. A wrong word count leaves
// both numbers empty, so it shares the error for bad numbers.
tl::expected<ScriptAction, std::string> parseScroll(std::string_view arguments)
{
    const auto parts = words(arguments, 2);
    const auto dx = parts ? finiteNumber((*parts)[0]) : std::nullopt;
    const auto dy = parts ? finiteNumber((*parts)[1]) : std::nullopt;
    if (!dx || !dy) {
        return tl::make_unexpected("scroll takes two numbers, DX DY");
    }
    return Step::SendControl{scrollMessage(*dx, *dy)};
}

// With no arguments, size and scale stay empty, which stands for the configured hello. "1920x1080
// 2" fills in both.
tl::expected<ScriptAction, std::string> parseHello(std::string_view arguments)
{
    Step::SendHello hello;
    if (arguments.empty()) {
        return hello;
    }
    const std::string_view sizeWord = nextWord(arguments);
    // Taken as the keyword only when it stands alone; with more words after it, it is read as a
    // size.
    if (sizeWord == "rotated" && arguments.empty()) {
        hello.rotated = true;
        return hello;
    }
    hello.size = pixelSize(sizeWord);
    if (!hello.size) {
        return tl::make_unexpected("hello takes a size WxH, then optionally a scale");
    }
    if (!arguments.empty()) {
        const std::string_view scaleWord = nextWord(arguments);
        hello.scale = finiteNumber(scaleWord);
        if (!hello.scale || !arguments.empty()) {
            return tl::make_unexpected("hello takes a size WxH, then optionally a scale");
        }
    }
    return hello;
}

// One word after the action, put into a message as a string member.
tl::expected<ScriptAction, std::string> parseWordMember(std::string_view action, std::string_view member,
                                                        std::string_view arguments)
{
    const auto parts = words(arguments, 1);
    if (!parts) {
        return tl::make_unexpected(std::string(action) + " takes one word");
    }
    return Step::SendControl{textMemberMessage(action, member, (*parts)[0])};
}

// Expects `arguments` trimmed, because the emptiness checks here and in the parsers rely on it.
// Action names are matched exactly, including case.
tl::expected<ScriptAction, std::string> parseAction(std::string_view action, std::string_view arguments)
{
    using Step::Change;
    const auto noArguments = [&](ScriptAction result) -> tl::expected<ScriptAction, std::string> {
        if (!arguments.empty()) {
            return tl::make_unexpected(std::string(action) + " takes no arguments");
        }
        return result;
    };
    if (action == "send") {
        if (arguments.empty()) {
            return tl::make_unexpected("send takes the message to send");
        }
        // The rest of the line is kept whole rather than split into words, so spacing inside the
        // message survives.
        return Step::SendControl{std::string(arguments)};
    }
    if (action == "text-input") {
        if (arguments.empty()) {
            return tl::make_unexpected("text-input takes the text to type");
        }
        return Step::SendControl{textMemberMessage("text-input", "text", arguments)};
    }
    if (action == "hello") return parseHello(arguments);
    if (action == "touch") return parseTouch(arguments);
    if (action == "scroll") return parseScroll(arguments);
    if (action == "key-input") return parseWordMember(action, "key", arguments);
    if (action == "display-mode") return parseWordMember(action, "mode", arguments);
    if (action == "raw-header") {
        auto bytes = rawHeader(arguments);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        return Step::SendRaw{std::move(*bytes)};
    }
    if (action == "raw") {
        auto bytes = hexBytes(arguments);
        if (!bytes) {
            return tl::make_unexpected(bytes.error());
        }
        return Step::SendRaw{std::move(*bytes)};
    }
    if (action == "ping") return noArguments(Step::SendPing{});
    if (action == "stats") return noArguments(Step::SendStats{});
    if (action == "kf" || action == "sleeping" || action == "closing") {
        return noArguments(Step::SendControl{bareMessage(action)});
    }
    if (action == "stop-pings") return noArguments(Change::stopPings);
    if (action == "silence") return noArguments(Change::silence);
    if (action == "stall") return noArguments(Change::stall);
    if (action == "close") return noArguments(Change::close);
    return tl::make_unexpected("unknown action \"" + std::string(action) + "\"");
}

// The sort must be stable: steps sharing a time, such as several without "at", have to run in
// written order.
void orderByTime(std::vector<ScriptStep>& steps)
{
    std::stable_sort(steps.begin(), steps.end(), [](const ScriptStep& a, const ScriptStep& b) { return a.at < b.at; });
}

} // namespace

// "at 1.5 touch down 10 20" gives a time of 1,500,000,000 ns, the action "touch" and the text
// "touch down 10 20". Without "at", the first word is already the action and the time stays 0.
tl::expected<ScriptStep, std::string> parseScriptStep(std::string_view line)
{
    std::string_view rest = trimmed(line);
    ScriptStep step;
    std::string_view action = nextWord(rest);
    if (action == "at") {
        const auto seconds = finiteNumber(nextWord(rest));
        // The range is checked before the conversion below: 100000 s is 10^14 ns, which fits the
        // 64-bit count, while an unbounded number could overflow it.
        if (!seconds || *seconds < 0 || *seconds > maxStepSeconds) {
            return tl::make_unexpected("at takes a number of seconds from 0 to 100000");
        }
        step.at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
        action = nextWord(rest);
    }
    if (action.empty()) {
        return tl::make_unexpected("a step needs an action");
    }
    auto parsed = parseAction(action, rest);
    if (!parsed) {
        return tl::make_unexpected(parsed.error());
    }
    step.action = std::move(*parsed);
    step.text = std::string(action);
    // Exactly one space joins action and arguments, however many were written; spacing within the
    // arguments is kept.
    if (!rest.empty()) {
        step.text += ' ';
        step.text += rest;
    }
    return step;
}

tl::expected<std::vector<ScriptStep>, ScriptError> parseScript(std::string_view text)
{
    std::vector<ScriptStep> steps;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Without a final newline, find returns npos and the minimum makes the line run to the end
        // of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        // Skips the newline too, but no further than the end, since removing more than the view
        // holds is undefined. For "ping\nkf" it removes 5 characters, then min(3, 2) = 2.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Counted before the skip below, so blank and comment lines are included and an error
        // names the line as an editor shows it.
        ++lineNumber;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto step = parseScriptStep(line);
        if (!step) {
            return tl::make_unexpected(ScriptError{lineNumber, step.error()});
        }
        steps.push_back(std::move(*step));
    }
    orderByTime(steps);
    return steps;
}

tl::expected<std::vector<ScriptStep>, ScriptError> parseSteps(const std::vector<std::string>& texts)
{
    std::vector<ScriptStep> steps;
    for (const std::string& text : texts) {
        auto step = parseScriptStep(text);
        if (!step) {
            return tl::make_unexpected(ScriptError{0, "\"" + text + "\": " + step.error()});
        }
        steps.push_back(std::move(*step));
    }
    orderByTime(steps);
    return steps;
}

// An empty file is not an error and gives an empty list.
tl::expected<std::vector<ScriptStep>, ScriptError> loadScript(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return tl::make_unexpected(ScriptError{0, "cannot read the script " + path.string()});
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto steps = parseScript(text.str());
    if (!steps) {
        // The line number goes into the message as well as the field, so a caller printing the
        // message need not add it again.
        return tl::make_unexpected(ScriptError{steps.error().line, path.string() + ":" +
                                                                       std::to_string(steps.error().line) + ": " +
                                                                       steps.error().message});
    }
    return steps;
}

} // namespace tarn::receiver
