// A screen cast buffer's cursor metadata region of any content: reading it never reaches outside
// the region, and a picture it yields has exactly its pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "platform/linux/pipewire/cursor_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto metadata = tarn::pipewire::parseCursorMetadata(std::as_bytes(std::span(data, size)));
    if (!metadata || !metadata->bitmap) {
        return 0;
    }
    const auto& bitmap = *metadata->bitmap;
    FUZZ_CHECK(metadata->inStream);
    FUZZ_CHECK(bitmap.width >= 0 && bitmap.height >= 0);
    FUZZ_CHECK(bitmap.width <= tarn::pipewire::largestCursorSide && bitmap.height <= tarn::pipewire::largestCursorSide);
    FUZZ_CHECK(bitmap.argb.size() == static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height));
    FUZZ_CHECK(bitmap.argb.size() * 4 <= size);
    return 0;
}
