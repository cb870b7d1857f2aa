#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include <tl/expected.hpp>

#include "platform/media_pipeline.h"

namespace tarn {

// A display that exists only for a receiver. Releasing the last reference removes it.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;

    // The identifier the capture service lists it under.
    virtual std::uint32_t displayID() const = 0;
};

// Makes virtual displays sized for a receiver's screen. Called on a session's queue.
class VirtualDisplayFactory {
public:
    virtual ~VirtualDisplayFactory() = default;

    virtual tl::expected<std::shared_ptr<VirtualDisplay>, std::error_code> create(const ReceiverScreen& screen) = 0;
};

} // namespace tarn
