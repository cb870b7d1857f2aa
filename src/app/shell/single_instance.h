#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QLocalServer>

namespace tarn::app {

// One application per user and desktop session: the first start listens on a socket in the
// user's runtime folder; a later start finds it, asks the running one to show its window, and ends.
class SingleInstance {
public:
    enum class Role { first, other };

    // `socketPath` empty: "tarn-display.socket" in $XDG_RUNTIME_DIR (else the temp folder, per user).
    explicit SingleInstance(std::string socketPath = {});
    ~SingleInstance();

    // Becomes the running instance (then `onShowRequest` runs for every later start), or tells the
    // running one to show its window and answers `other`.
    Role claim(std::function<void()> onShowRequest);
    const std::string& path() const { return socketPath; }

    static std::string defaultSocketPath();

private:
    std::string socketPath;
    std::unique_ptr<QLocalServer> server;
};

} // namespace tarn::app
