// Pasting through the RemoteDesktop session's clipboard, and putting the user's content back.

#include "platform/linux/gnome/remote_desktop_clipboard.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace tarn::gnome {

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
    calls->enableClipboard();
}

void RemoteDesktopClipboard::ownerChanged(std::vector<std::string> mimeTypes, bool sessionIsOwner)
{
    ownerTypes = std::move(mimeTypes);
    ownedBySession = sessionIsOwner;
    if (!sessionIsOwner && offer != Offer::nothing) {
        // Someone copied since we borrowed the clipboard: theirs is the content now.
        offer = Offer::nothing;
        previous.reset();
    }
}

void RemoteDesktopClipboard::paste(std::string pasted, std::function<void()> keys, std::function<void()> done)
{
    ++generation;
    text = std::move(pasted);
    pasteKeys = std::move(keys);
    pasteDone = std::move(done);
    if (previous) {
        offerText();
        return;
    }
    std::vector<std::string> types = ownedBySession ? std::vector<std::string>{} : ownerTypes;
    saveNext(0, std::move(types), {});
}

// Reads the present content type by type, then pastes.
void RemoteDesktopClipboard::saveNext(std::size_t index, std::vector<std::string> types, Content saved)
{
    if (index == types.size()) {
        previous = std::move(saved);
        offerText();
        return;
    }
    std::string type = types[index];
    calls->readSelection(type, maxSavedBytes,
                         [weak = weak_from_this(), queue = queue, index, types = std::move(types),
                          saved = std::move(saved), type](std::optional<std::string> content) mutable {
                             queue->async([weak, index, types = std::move(types), saved = std::move(saved), type,
                                           content = std::move(content)]() mutable {
                                 auto self = weak.lock();
                                 if (!self) {
                                     return;
                                 }
                                 if (content) {
                                     saved.emplace_back(type, std::move(*content));
                                 }
                                 self->saveNext(index + 1, std::move(types), std::move(saved));
                             });
                         });
}

void RemoteDesktopClipboard::offerText()
{
    offer = Offer::text;
    calls->setSelection(textTypes(), [weak = weak_from_this(), queue = queue, paste = generation](bool taken) {
        queue->async([weak, paste, taken] {
            auto self = weak.lock();
            if (!self || paste != self->generation || !self->pasteDone) {
                return;
            }
            if (!taken) {
                Log::write("remote input: the clipboard did not take the text to paste");
                self->finishPaste();
                return;
            }
            self->awaitingReader = true;
            self->timeout = self->queue->asyncAfter(self->pasteTimeout, [weak, paste] {
                if (auto clipboard = weak.lock(); clipboard && paste == clipboard->generation) {
                    clipboard->finishPaste();
                }
            });
            auto keys = std::move(self->pasteKeys);
            keys();
        });
    });
}

void RemoteDesktopClipboard::transfer(const std::string& mimeType, std::uint32_t serial)
{
    auto content = contentFor(mimeType);
    // Only a reader that asks after the keys is the paste: the compositor may read the offer
    // for itself as soon as it is made.
    const bool isPaste = awaitingReader && offer == Offer::text && content.has_value();
    if (isPaste) {
        awaitingReader = false;
    }
    std::function<void()> written = [] {};
    if (isPaste) {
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
        // It was empty: withdraw the offer.
        offer = Offer::nothing;
        previous.reset();
        calls->setSelection({}, [](bool) {});
        return;
    }
    offer = Offer::previous;
    std::vector<std::string> types;
    for (const auto& saved : *previous) {
        types.push_back(saved.first);
    }
    calls->setSelection(std::move(types), [](bool) {});
}

} // namespace tarn::gnome
