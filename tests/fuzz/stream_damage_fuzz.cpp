// A screen cast buffer's damage metadata of any content, for a picture whose size the first two
// bytes give: every area it yields lies inside the picture on whole 2 × 2 blocks, there are never
// more than the areas kept apart, and a region that names nothing yields none.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "platform/linux/pipewire/stream_damage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int width = 2 * (1 + data[0]);
    const int height = 2 * (1 + data[1]);
    tarn::frames::ChangedAreas changed(width, height);
    const bool named = tarn::pipewire::addDamage(std::as_bytes(std::span(data + 2, size - 2)), width, height, changed);
    FUZZ_CHECK(!changed.whole());
    FUZZ_CHECK(named || changed.empty());
    FUZZ_CHECK(changed.areas().size() <= static_cast<std::size_t>(tarn::frames::ChangedAreas::maxAreas));
    for (const auto& area : changed.areas()) {
        FUZZ_CHECK(!area.empty());
        FUZZ_CHECK(area.x >= 0 && area.y >= 0 && area.x + area.width <= width && area.y + area.height <= height);
        FUZZ_CHECK(area.x % 2 == 0 && area.y % 2 == 0 && area.width % 2 == 0 && area.height % 2 == 0);
    }
    return 0;
}
