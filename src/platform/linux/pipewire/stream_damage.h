#pragma once

#include <cstddef>
#include <span>

#include "platform/linux/frames/kept_picture.h"

namespace tarn::pipewire {

// Adds to `changed` the areas that a buffer's SPA_META_VideoDamage region names: spa_meta_region
// entries up to the first empty one or the end of the region, of any origin, each clipped to the
// width × height picture. False when it names none, and the whole picture must count as changed.
bool addDamage(std::span<const std::byte> region, int width, int height, frames::ChangedAreas& changed);

} // namespace tarn::pipewire
