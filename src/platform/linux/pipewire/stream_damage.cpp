#include "platform/linux/pipewire/stream_damage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <spa/buffer/meta.h>

namespace tarn::pipewire {

bool addDamage(std::span<const std::byte> region, int width, int height, frames::ChangedAreas& changed)
{
    bool named = false;
    for (std::size_t offset = 0; offset + sizeof(spa_meta_region) <= region.size(); offset += sizeof(spa_meta_region)) {
        spa_meta_region entry;
        std::memcpy(&entry, region.data() + offset, sizeof entry);
        if (!spa_meta_region_is_valid(&entry)) {
            break;
        }
        named = true;
        // In 64 bits: a position near the end of the range plus a size would overflow.
        const std::int64_t left = std::max<std::int64_t>(entry.region.position.x, 0);
        const std::int64_t top = std::max<std::int64_t>(entry.region.position.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{entry.region.position.x} + entry.region.size.width, width);
        const std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t{entry.region.position.y} + entry.region.size.height, height);
        if (right > left && bottom > top) {
            changed.add({static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                         static_cast<int>(bottom - top)});
        }
    }
    return named;
}

} // namespace tarn::pipewire
