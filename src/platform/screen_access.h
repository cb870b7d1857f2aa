#pragma once

namespace tarn {

// Whether this process may capture the screen. Never prompts the user: asking is the
// permission panel's job, not a session's.
// Any thread; returns at once.
class ScreenAccess {
public:
    virtual ~ScreenAccess() = default;

    // True when capture is allowed now.
    virtual bool preflightScreenCapture() = 0;
};

} // namespace tarn
