/*
 * Ties SenderError to the standard error codes, so that a failed capture start can travel as a
 * std::error_code and still give its own text.
 */
#include "media/media_errors.h"

#include <string>

namespace tarn {

namespace {

class SenderErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return senderErrorDomain; }
    std::string message(int code) const override
    {
        switch (static_cast<SenderError>(code)) {
        case SenderError::noDisplays:
            return "no displays found";
        case SenderError::virtualDisplayCreationFailed:
            return "CGVirtualDisplay creation failed";
        case SenderError::virtualDisplayNeverAppeared:
            return "virtual display never appeared in SCShareableContent";
        case SenderError::virtualDisplaysUnavailable:
            return "virtual displays are not available on this desktop";
        }
        // An error code can carry any int, so a number outside the enum ends here instead of
        // running off the function.
        return "unknown error " + std::to_string(code);
    }
};

} // namespace

const std::error_category& senderErrorCategory()
{
    // Categories are compared by address, so every code must refer to this one instance.
    static const SenderErrorCategory category;
    return category;
}

std::error_code make_error_code(SenderError error)
{
    return {static_cast<int>(error), senderErrorCategory()};
}

} // namespace tarn
