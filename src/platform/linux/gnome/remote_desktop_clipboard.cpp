// Pasting through the RemoteDesktop session's clipboard, and putting the user's content back.

#include "platform/linux/gnome/remote_desktop_clipboard.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace tarn::gnome {

namespace {

// The forms of text that hold every character.
bool isUtf8Text(const std::string& mimeType)
{
    return mimeType == "text/plain;charset=utf-8" || mimeType == "UTF8_STRING";
}

// The forms of text that may not: ASCII with escapes, Latin-1, or what X clients make of it.
bool isLossyText(const std::string& mimeType)
{
    return mimeType == "text/plain" || mimeType == "STRING" || mimeType == "TEXT" || mimeType == "COMPOUND_TEXT";
}

} // namespace

// Pastes text by borrowing the clipboard in a chain of queued steps: paste saves what is there
// through saveNext, offerText makes the offer, its reply arms the timeout and sends the keys, and
// transfer serves the reader, after which finishPaste reports the end. restore later offers the
// saved content under its old types. The steps share `offer`, `previous` and `generation`, touched
// on the queue alone, so they need no lock. Replies hold only a weak pointer, so the object must
// be owned by a shared_ptr before start is called.
const std::vector<std::string>& RemoteDesktopClipboard::textTypes()
{
    static const std::vector<std::string> types{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};
    return types;
}

RemoteDesktopClipboard::RemoteDesktopClipboard(std::shared_ptr<RemoteDesktopCalls> calls, std::shared_ptr<Queue> queue,
                                               std::chrono::nanoseconds pasteTimeout)
    : calls(std::move(calls)), queue(std::move(queue)), pasteTimeout(pasteTimeout)
{
}

// The returned function touches no member, so it can be called from the bus thread; the weak
// pointer is only locked once the work is on the queue.
std::function<void()> RemoteDesktopClipboard::later(std::function<void(RemoteDesktopClipboard&)> work)
{
    return [weak = weak_from_this(), queue = queue, work = std::move(work)] {
        queue->async([weak, work] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    };
}

void RemoteDesktopClipboard::start()
{
    // `calls` is owned by this object and keeps the listener, so a strong pointer in there would
    // be a cycle that keeps both alive.
    const std::weak_ptr<RemoteDesktopClipboard> weak = weak_from_this();
    calls->listen({
        .ownerChanged =
            [weak, queue = queue](std::vector<std::string> types, bool sessionIsOwner) {
                queue->async([weak, types = std::move(types), sessionIsOwner]() mutable {
                    if (auto self = weak.lock()) {
                        self->ownerChanged(std::move(types), sessionIsOwner);
                    }
                });
            },
        .transfer =
            [weak, queue = queue](std::string mimeType, std::uint32_t serial) {
                queue->async([weak, mimeType = std::move(mimeType), serial] {
                    if (auto self = weak.lock()) {
                        self->transfer(mimeType, serial);
                    }
                });
            },
    });
    // Comes after listen, so that the first owner news finds a listener.
    calls->enableClipboard();
}

void RemoteDesktopClipboard::ownerChanged(std::vector<std::string> mimeTypes, bool sessionIsOwner)
{
    ownerTypes = std::move(mimeTypes);
    ownedBySession = sessionIsOwner;
    // Told before our offer took over: it was replaced by ours.
    if (!sessionIsOwner && offersInFlight > 0) {
        // The types and the owner are recorded all the same; only the borrowing goes on.
        return;
    }
    if (!sessionIsOwner && offer != Offer::nothing) {
        // Someone copied since we borrowed the clipboard: theirs is the content now.
        offer = Offer::nothing;
        // Without saved content, restore does nothing and the next paste reads the clipboard
        // afresh.
        previous.reset();
    }
}

void RemoteDesktopClipboard::paste(std::string pasted, PasteKeys keys, std::function<void()> done)
{
    ++generation;
    text = std::move(pasted);
    pasteKeys = std::move(keys);
    pasteDone = std::move(done);
    if (previous) {
        offerText();
        return;
    }
    // The owner's types as last told, and text in any case: the news of a copy made just now may
    // still be on its way.
    savedTypes = ownedBySession ? std::vector<std::string>{} : ownerTypes;
    std::vector<std::string> types = savedTypes;
    for (const auto& type : textTypes()) {
        if (std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    }
    saveNext(0, std::move(types), {}, 0);
}

bool RemoteDesktopClipboard::announced(const std::string& mimeType) const
{
    return std::find(savedTypes.begin(), savedTypes.end(), mimeType) != savedTypes.end();
}

// Reads the present content type by type, then pastes. A type the owner announced is read again
// when a read fails, up to readAttempts in all.
void RemoteDesktopClipboard::saveNext(std::size_t index, std::vector<std::string> types, Content saved, int attempt)
{
    if (index == types.size()) {
        keepPrevious(std::move(saved));
        offerText();
        return;
    }
    std::string type = types[index];
    calls->readSelection(type, maxSavedBytes,
                         [weak = weak_from_this(), queue = queue, index, attempt, types = std::move(types),
                          saved = std::move(saved), type](std::optional<std::string> content) mutable {
                             queue->async([weak, index, attempt, types = std::move(types), saved = std::move(saved),
                                           type, content = std::move(content)]() mutable {
                                 auto self = weak.lock();
                                 if (!self) {
                                     return;
                                 }
                                 if (content) {
                                     saved.emplace_back(type, std::move(*content));
                                 } else if (attempt + 1 < readAttempts && self->announced(type)) {
                                     self->saveNext(index, std::move(types), std::move(saved), attempt + 1);
                                     return;
                                 }
                                 self->saveNext(index + 1, std::move(types), std::move(saved), 0);
                             });
                         });
}

// What to give back after the pastes. When the owner offered text in UTF-8 and none of it could
// be read, its lossy forms are not kept either: putting them back would change the user's text.
void RemoteDesktopClipboard::keepPrevious(Content saved)
{
    const auto utf8Offered = std::any_of(savedTypes.begin(), savedTypes.end(), isUtf8Text);
    const auto utf8Read = std::any_of(saved.begin(), saved.end(), [](const auto& kept) { return isUtf8Text(kept.first); });
    if (utf8Offered && !utf8Read) {
        std::erase_if(saved, [](const auto& kept) { return isLossyText(kept.first); });
        Log::write("remote input: the clipboard's text could not be read in full, so it is not put back after the paste");
    }
    previous = std::move(saved);
}

void RemoteDesktopClipboard::offerText()
{
    // Set before the call, so that a transfer arriving ahead of the reply already gets the text.
    offer = Offer::text;
    ++offersInFlight;
    calls->setSelection(textTypes(), [weak = weak_from_this(), queue = queue, paste = generation](bool taken) {
        queue->async([weak, paste, taken] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Counted down before the check of the generation: the count covers the offers of
            // older pastes too.
            --self->offersInFlight;
            if (paste != self->generation || !self->pasteDone) {
                return;
            }
            if (!taken) {
                Log::write("remote input: the clipboard did not take the text to paste");
                self->finishPaste();
                return;
            }
            // The time runs from the accepted offer, just before the keys are sent, so a paste
            // also ends when the keys are never reported as taken.
            self->timeout = self->queue->asyncAfter(self->pasteTimeout, [weak, paste] {
                if (auto clipboard = weak.lock(); clipboard && paste == clipboard->generation) {
                    clipboard->finishPaste();
                }
            });
            // Whoever reads before the compositor took the keys is not the paste (the compositor
            // keeps a copy of each offer for itself, read at once or a little later).
            auto keys = std::move(self->pasteKeys);
            keys(self->later([paste](RemoteDesktopClipboard& clipboard) {
                // A late report must not arm the reader check for a newer paste, or for one the
                // timeout has already ended.
                if (paste == clipboard.generation && clipboard.pasteDone) {
                    clipboard.awaitingReader = true;
                }
            }));
        });
    });
}

void RemoteDesktopClipboard::transfer(const std::string& mimeType, std::uint32_t serial)
{
    auto content = contentFor(mimeType);
    // A request for a type we don't offer is refused below and leaves the paste waiting for its
    // real reader.
    const bool isPaste = awaitingReader && offer == Offer::text && content.has_value();
    if (isPaste) {
        awaitingReader = false;
    }
    std::function<void()> written = [] {};
    if (isPaste) {
        // The paste ends only once the content is written or refused, so a restore after it does
        // not replace the text while it is being handed over.
        written = later([paste = generation](RemoteDesktopClipboard& self) {
            if (paste == self.generation) {
                self.finishPaste();
            }
        });
    }
    calls->writeSelection(serial, std::move(content), std::move(written));
}

std::optional<std::string> RemoteDesktopClipboard::contentFor(const std::string& mimeType) const
{
    // The three text types get the same bytes; saved content is given only under the exact type it
    // was read as.
    if (offer == Offer::text) {
        const auto& types = textTypes();
        if (std::find(types.begin(), types.end(), mimeType) != types.end()) {
            return text;
        }
    } else if (offer == Offer::previous && previous) {
        for (const auto& [type, bytes] : *previous) {
            if (type == mimeType) {
                return bytes;
            }
        }
    }
    return std::nullopt;
}

void RemoteDesktopClipboard::finishPaste()
{
    timeout.cancel();
    awaitingReader = false;
    pasteKeys = nullptr;
    // Cleared before the call, since `done` may start the next paste, which sets pasteDone anew.
    // It also makes a second finishPaste harmless to the caller: `done` runs once.
    if (auto done = std::move(pasteDone)) {
        pasteDone = nullptr;
        done();
    }
}

void RemoteDesktopClipboard::restore()
{
    if (offer != Offer::text || !previous) {
        return;
    }
    text.clear();
    if (previous->empty()) {
        // It was empty. Withdrawing our offer would not empty it: the compositor keeps a copy of
        // each offer and gives it out again when its owner leaves, and the typed text would stay
        // on the clipboard. Text with no characters takes its place instead.
        for (const auto& type : textTypes()) {
            previous->emplace_back(type, std::string());
        }
    }
    offer = Offer::previous;
    std::vector<std::string> types;
    for (const auto& saved : *previous) {
        types.push_back(saved.first);
    }
    ++offersInFlight;
    calls->setSelection(std::move(types),
                        [answered = later([](RemoteDesktopClipboard& self) { --self.offersInFlight; })](bool) {
                            answered();
                        });
}

} // namespace tarn::gnome
