#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>
#include <glib.h>

namespace tarn::gnome {

// Owning handles for the GLib objects the GNOME backends hold.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;

// Takes a floating or new reference (g_variant_ref_sink): the handle owns the variant either way.
inline VariantPtr sinkVariant(GVariant* variant) { return VariantPtr(variant ? g_variant_ref_sink(variant) : nullptr); }

// The message of a failed call, "unknown error" without one.
inline std::string messageOf(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

} // namespace tarn::gnome
