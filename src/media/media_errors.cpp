#include "media/media_errors.h"

#include <string>

namespace tarn {

namespace {

class MacSenderCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "MacSender"; }
    std::string message(int code) const override
    {
        switch (static_cast<MacSenderError>(code)) {
        case MacSenderError::noDisplays:
            return "no displays found";
        case MacSenderError::virtualDisplayCreationFailed:
            return "CGVirtualDisplay creation failed";
        case MacSenderError::virtualDisplayNeverAppeared:
            return "virtual display never appeared in SCShareableContent";
        case MacSenderError::virtualDisplaysUnavailable:
            return "virtual displays are not available on this desktop";
        }
        return "unknown error " + std::to_string(code);
    }
};

} // namespace

const std::error_category& macSenderCategory()
{
    static const MacSenderCategory category;
    return category;
}

std::error_code make_error_code(MacSenderError error)
{
    return {static_cast<int>(error), macSenderCategory()};
}

} // namespace tarn
