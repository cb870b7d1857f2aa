#pragma once

#include <string>

#include <tl/expected.hpp>

namespace tarn {

// Where the program stands with the desktop's "start at login" mechanism. The numbers are the
// ones the log shows ("login launch status: 1").
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The desktop's mechanism that starts this program when the user logs in.
// Called on the main queue only. Every call reads or writes the desktop's own records afresh (a
// small local file at most), so it returns at once; nothing is cached between calls.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    // What the desktop would do at the next login.
    virtual LoginItemStatus status() = 0;
    // Asks the desktop to start the program at login. The error is one readable sentence.
    virtual tl::expected<void, std::string> registerItem() = 0;
    // Asks the desktop not to start the program at login. The error is one readable sentence.
    virtual tl::expected<void, std::string> unregisterItem() = 0;
    // Opens the desktop's settings of the programs started at login. False when it has none.
    virtual bool openSettings() = 0;
};

} // namespace tarn
