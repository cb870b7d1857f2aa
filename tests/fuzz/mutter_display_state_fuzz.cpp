// Mutter's GetCurrentState reply as serialised GVariant bytes of any content: reading it never
// fails unsafely, and every monitor it yields is one the capture can use.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz/fuzz_check.h"
#include "platform/linux/gnome/display_state.h"
#include "platform/linux/gnome/glib_handles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GBytes* bytes = g_bytes_new(data, size);
    const auto reply = tarn::gnome::sinkVariant(g_variant_new_from_bytes(
        G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), bytes, FALSE));
    g_bytes_unref(bytes);
    const auto state = tarn::gnome::parseCurrentState(reply.get());
    FUZZ_CHECK(state.has_value()); // of the right type, whatever the bytes
    std::set<std::uint32_t> ids;
    for (const auto& monitor : state->monitors) {
        FUZZ_CHECK(monitor.width > 0 && monitor.height > 0 && monitor.width <= 32768 && monitor.height <= 32768);
        FUZZ_CHECK(std::isfinite(monitor.scale) && monitor.scale > 0);
        FUZZ_CHECK(monitor.displayID != 0);
        FUZZ_CHECK(ids.insert(monitor.displayID).second);
        const auto bounds = state->bounds(monitor);
        FUZZ_CHECK(bounds.width > 0 && bounds.height > 0);
    }
    return 0;
}
