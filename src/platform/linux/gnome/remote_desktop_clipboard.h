#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gnome/remote_desktop_calls.h"
#include "runtime/queue.h"

namespace tarn::gnome {

// Text the keyboard layout cannot type goes through the clipboard: the session offers the text,
// presses Control+V and, once the burst of pastes is over, offers again what the clipboard held
// before the first of them (read in full before it was replaced). Someone else copying in between
// ends the borrowing: their content is left alone. Text whose UTF-8 forms could not be read is not
// put back in a lossy form (GTK's plain "text/plain" spells other characters as escapes).
//
// Lives on `queue`: every call there. The compositor's signals and replies are carried to it.
class RemoteDesktopClipboard : public std::enable_shared_from_this<RemoteDesktopClipboard> {
public:
    // The text's types, as the compositor's clients ask for text.
    static const std::vector<std::string>& textTypes();
    // The most of each type of the previous content kept; a larger type is not put back.
    static constexpr std::size_t maxSavedBytes = 16 * 1024 * 1024;
    // Reads of a type the owner announced, before it counts as unreadable: a busy owner may miss
    // the read's time limit once.
    static constexpr int readAttempts = 3;

    RemoteDesktopClipboard(std::shared_ptr<RemoteDesktopCalls> calls, std::shared_ptr<Queue> queue,
                           std::chrono::nanoseconds pasteTimeout);

    // Listens to the session's clipboard and enables it.
    void start();

    // Sends the paste's keys, and runs the function given once the compositor has taken the
    // key that pastes.
    using PasteKeys = std::function<void(std::function<void()> taken)>;

    // Puts `text` on the clipboard, runs `pasteKeys` once it is there, and `done` once someone
    // has read it after the keys were taken, or `pasteTimeout` after the keys when nobody does.
    // One at a time.
    void paste(std::string text, PasteKeys pasteKeys, std::function<void()> done);
    // Gives back what the clipboard held before the pastes since the last restore; nothing when
    // no text of ours is on it.
    void restore();

private:
    enum class Offer { nothing, text, previous };
    using Content = std::vector<std::pair<std::string, std::string>>; // mime type, bytes

    void ownerChanged(std::vector<std::string> mimeTypes, bool sessionIsOwner);
    void transfer(const std::string& mimeType, std::uint32_t serial);
    void saveNext(std::size_t index, std::vector<std::string> types, Content saved, int attempt);
    void keepPrevious(Content saved);
    bool announced(const std::string& mimeType) const;
    void offerText();
    void finishPaste();
    std::optional<std::string> contentFor(const std::string& mimeType) const;
    // Runs `work` on the queue if this object still exists then.
    std::function<void()> later(std::function<void(RemoteDesktopClipboard&)> work);

    const std::shared_ptr<RemoteDesktopCalls> calls;
    const std::shared_ptr<Queue> queue;
    const std::chrono::nanoseconds pasteTimeout;

    std::vector<std::string> ownerTypes;
    std::vector<std::string> savedTypes; // the owner's types when its content was read
    bool ownedBySession = false;
    Offer offer = Offer::nothing;
    std::string text;
    std::optional<Content> previous; // what to give back; text of no characters when it was empty
    std::uint64_t generation = 0;    // of the paste in flight, so late replies of older ones are ignored
    int offersInFlight = 0;          // SetSelection calls not answered yet
    bool awaitingReader = false;     // the paste's keys were taken: the next reader is the paste
    PasteKeys pasteKeys;
    std::function<void()> pasteDone;
    Timer timeout;
};

} // namespace tarn::gnome
