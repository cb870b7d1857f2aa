/*
 * Plays the compositor's side of a session in memory, turning key and clipboard calls into changes
 * of the text field, the clipboard owner and the last content read. Character keysyms go straight
 * into the field, while a paste makes a round trip: transfer() numbers the request, notes its
 * purpose and asks the listener, and writeSelection() uses that number to decide where the answer
 * goes. The whole trip can finish inside the key call that began it. A listener must be set before
 * types are offered.
 */
#include "unit/gnome/fake_remote_desktop.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xkbcommon/xkbcommon.h>

namespace tarn::gnome::test {

namespace {

const char* const utf8Text = "text/plain;charset=utf-8";

// Turns UTF-8 into code points, trusting the lead byte for the length, so the text has to be well
// formed. For é, bytes c3 a9, the lead leaves 3 and the next byte 0x29: 3 × 64 + 0x29 = 0xe9.
std::u32string decode(const std::string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, a byte such as 0xc3 would be negative and pass for ASCII below.
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

} // namespace

void FakeRemoteDesktop::pointerMotionAbsolute(const std::string& stream, double x, double y,
                                              std::function<void()> handled)
{
    // Recorded even when the motion is then held. fmt writes 10.0 as 10, which matters when
    // comparing lines.
    calls.push_back(fmt::format("motion {} {} {}", stream, x, y));
    if (holdMotions) {
        unhandledMotions.push_back(std::move(handled));
    } else {
        handled();
    }
}

void FakeRemoteDesktop::pointerButton(int evdevCode, bool pressed)
{
    calls.push_back(fmt::format("button {:#x} {}", evdevCode, pressed ? "down" : "up"));
}

void FakeRemoteDesktop::pointerAxisDiscrete(ScrollAxis axis, int steps)
{
    calls.push_back(fmt::format("axis {} {}", axis == ScrollAxis::vertical ? "vertical" : "horizontal", steps));
}

void FakeRemoteDesktop::pointerAxis(double dx, double dy, bool finish)
{
    calls.push_back(fmt::format("smooth {} {}{}", dx, dy, finish ? " finish" : ""));
}

void FakeRemoteDesktop::keyboardKeysym(std::uint32_t keysym, bool pressed, std::function<void()> handled)
{
    calls.push_back(fmt::format("keysym {:#x} {}", keysym, pressed ? "down" : "up"));
    // The compositor answers before the focused client hears of the key.
    if (handled) {
        handled();
    }
    // Control is tracked here only, so a test that pastes by keycode must still press Control as a
    // keysym.
    if (keysym == 0xffe3) {
        controlDown = pressed;
    } else if (pressed && controlDown && keysym == 0x76) {
        // With another owner or no focused field the key does nothing; it does not type a v
        // either.
        if (fieldFocused && owner && owner->name == "session") {
            transfer(utf8Text, "paste");
        }
    } else if (pressed && keysym == 0xff0d) {
        // Handled before the general conversion, which would give a carriage return for this
        // keysym.
        field += U'\n';
    } else if (const char32_t character = xkb_keysym_to_utf32(keysym); pressed && character != 0) {
        field += character;
    }
}

void FakeRemoteDesktop::keyboardKeycode(std::uint32_t evdevCode, bool pressed, std::function<void()> handled)
{
    calls.push_back(fmt::format("keycode {} {}", evdevCode, pressed ? "down" : "up"));
    if (handled) {
        handled();
    }
    constexpr std::uint32_t keyV = 47;
    // Keycodes never type characters here; pasting is their one effect.
    if (pressed && controlDown && evdevCode == keyV && fieldFocused && owner && owner->name == "session") {
        transfer(utf8Text, "paste");
    }
}

void FakeRemoteDesktop::enableClipboard()
{
    calls.push_back("enable clipboard");
    // Reports a copy made before the clipboard was enabled, which the session would otherwise not
    // hear of.
    if (owner && listener.ownerChanged) {
        std::vector<std::string> types;
        for (const auto& entry : owner->content) {
            types.push_back(entry.first);
        }
        listener.ownerChanged(types, owner->name == "session");
    }
}

void FakeRemoteDesktop::setSelection(std::vector<std::string> mimeTypes, std::function<void(bool)> done)
{
    calls.push_back(fmt::format("offer {}", fmt::join(mimeTypes, ",")));
    sessionTypes = mimeTypes;
    if (mimeTypes.empty()) {
        // An empty offer withdraws only the session's own ownership; another client's copy stays.
        if (owner && owner->name == "session") {
            owner.reset();
        }
    } else {
        if (staleCopyOnOffer) {
            listener.ownerChanged({utf8Text}, false);
        }
        // Set before the listener hears of it, so calls made from the callback see the new owner.
        // The content stays empty because the session supplies it through transfers.
        owner = Owner{"session", {}};
        listener.ownerChanged(mimeTypes, true);
        if (compositorReadsOffers) {
            transfer(mimeTypes.front(), "compositor");
        }
    }
    done(true);
    // This read comes after the offer was answered and takes the last type, where the early one
    // takes the first.
    if (!mimeTypes.empty() && compositorReadsLate) {
        transfer(mimeTypes.back(), "compositor");
    }
}

void FakeRemoteDesktop::readSelection(std::string mimeType, std::size_t limit,
                                      std::function<void(std::optional<std::string>)> done)
{
    calls.push_back(fmt::format("read {}", mimeType));
    // A count of 2 makes the first two reads of the type fail; the third goes on to the checks
    // below.
    if (auto failing = failingReads.find(mimeType); failing != failingReads.end() && failing->second > 0) {
        --failing->second;
        done(std::nullopt);
        return;
    }
    // Content of exactly `limit` bytes still passes.
    if (!owner || owner->name == "session" || !owner->content.contains(mimeType) ||
        owner->content[mimeType].size() > limit) {
        done(std::nullopt);
        return;
    }
    done(owner->content[mimeType]);
}

void FakeRemoteDesktop::writeSelection(std::uint32_t serial, std::optional<std::string> content,
                                       std::function<void()> done)
{
    // An unknown serial gives an empty purpose, so its write is recorded but changes nothing.
    const std::string purpose = purposes[serial];
    calls.push_back(fmt::format("write {} {}", purpose, content ? "content" : "refused"));
    if (purpose == "paste" && content) {
        field += decode(*content);
    } else if (purpose == "read") {
        lastRead = content;
    }
    done();
}

void FakeRemoteDesktop::copyByApp(std::string name, std::map<std::string, std::string> content)
{
    // Replaced before the news goes out, so a listener that reads at once gets the new content.
    owner = Owner{std::move(name), std::move(content)};
    std::vector<std::string> types;
    for (const auto& entry : owner->content) {
        types.push_back(entry.first);
    }
    if (listener.ownerChanged) {
        listener.ownerChanged(types, false);
    }
}

void FakeRemoteDesktop::readSessionOffer(const std::string& mimeType)
{
    // Cleared so that an earlier answer cannot be taken for this one.
    lastRead.reset();
    transfer(mimeType, "read");
}

void FakeRemoteDesktop::transfer(const std::string& mimeType, std::string purpose)
{
    const std::uint32_t serial = nextSerial++;
    // Stored before the listener is called, since it may answer with writeSelection() during that
    // call.
    purposes[serial] = std::move(purpose);
    if (listener.transfer) {
        listener.transfer(mimeType, serial);
    }
}

} // namespace tarn::gnome::test
