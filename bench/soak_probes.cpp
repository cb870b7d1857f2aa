/*
 * Asks the kernel and an X server what a process holds, and turns the answers into text for
 * reports. Process figures come from /proc; an X question connects, sends its requests one at a
 * time, waiting for each reply, and disconnects when the function returns. Resource counts are
 * gathered per client and then summed into two groups, while the RandR lists are sorted before
 * they are handed out. The describing and comparing functions work on those results alone and need
 * no server.
 */
#include "soak_probes.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace tarn::bench {
namespace {

// xcb_connect returns an object even when it fails, and that object too must go to xcb_disconnect,
// so the deleter covers both cases.
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// XCB replies are allocated with malloc and belong to the caller. A null reply becomes an empty
// pointer, which the callers test before use.
template <typename Reply>
ReplyPointer<Reply> owned(Reply* reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

Connection connect(const std::string& display, xcb_window_t& root)
{
    int screenNumber = 0;
    Connection connection(xcb_connect(display.c_str(), &screenNumber));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    root = screens.data->root;
    return connection;
}

// Costs a round trip per call. When the server gives no name the number stands in, as in "atom
// 300", so the item is still listed.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom)
{
    auto reply = owned(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return fmt::format("atom {}", atom);
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::string place(int width, int height, int x, int y) { return fmt::format("{}x{}+{}+{}", width, height, x, y); }

// The active outputs and the mode names of the screen's resources.
bool readResources(xcb_connection_t* connection, xcb_window_t root, RandrState& state)
{
    auto resources = owned(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) {
        return false;
    }
    const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const char* names = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(resources.get()));
    for (int index = 0; index < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++index) {
        // The reply holds the mode names back to back without separators, in the order of the
        // modes, so `names` must advance by each length. Lengths 8 and 9 cut "1280x7201920x1080"
        // into "1280x720" and "1920x1080".
        state.modes.emplace_back(names, modes[index].name_len);
        names += modes[index].name_len;
    }
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int index = 0; index < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++index) {
        auto output = owned(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, outputs[index], resources->config_timestamp), nullptr));
        // An output without a CRTC shows nothing, and one whose info cannot be had is left out as
        // well.
        if (!output || output->crtc == XCB_NONE) {
            continue;
        }
        auto crtc = owned(xcb_randr_get_crtc_info_reply(
            connection, xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp), nullptr));
        const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                               static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
        state.activeOutputs.push_back(crtc ? name + " " + place(crtc->width, crtc->height, crtc->x, crtc->y) : name);
    }
    return true;
}

std::string joined(const std::vector<std::string>& items)
{
    return fmt::format("{}", fmt::join(items, ", "));
}

// "+a, -b" between two sorted lists, each item named with `kind`.
void listDifference(const std::string& kind, std::vector<std::string> before, std::vector<std::string> now,
                    std::vector<std::string>& out)
{
    // set_difference needs sorted input; the lists are copies, so the caller's order stays as it
    // was. Duplicates count: an item found twice now and once before is listed as added once.
    std::sort(before.begin(), before.end());
    std::sort(now.begin(), now.end());
    std::vector<std::string> added, removed;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(removed));
    for (const auto& item : added) {
        out.push_back("+" + kind + " " + item);
    }
    for (const auto& item : removed) {
        out.push_back("-" + kind + " " + item);
    }
}

} // namespace

std::optional<ProcessFigures> processFigures(pid_t pid)
{
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder / "status");
    if (!status) {
        return std::nullopt;
    }
    ProcessFigures figures;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // atoll skips the blanks after the six-character label and stops at the unit: "VmRSS:
            // 20480 kB" gives 20480.
            figures.rssKiB = std::atoll(line.c_str() + 6);
        } else if (line.starts_with("Threads:")) {
            figures.threads = std::atoi(line.c_str() + 8);
        }
    }
    std::error_code error;
    // The folder has one entry per open descriptor. The error code form keeps a process that ends
    // midway from causing an exception.
    for (auto entry = std::filesystem::directory_iterator(folder / "fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++figures.fds;
    }
    // A process that vanished between the two reads, or a status without a thread count, gives
    // nothing rather than half a result.
    if (error || figures.threads == 0) {
        return std::nullopt;
    }
    return figures;
}

int XHoldings::total() const
{
    return std::accumulate(counts.begin(), counts.end(), 0, [](int sum, const auto& item) { return sum + item.second; });
}

// A server that answers but knows no client of this PID gives a result of zeros, not nullopt.
std::optional<XResources> XProbe::resourcesOf(pid_t pid) const
{
    xcb_window_t root = 0;
    auto connection = connect(display, root);
    if (!connection) {
        return std::nullopt;
    }
    xcb_res_client_id_spec_t everyone{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto ids = owned(xcb_res_query_client_ids_reply(
        connection.get(), xcb_res_query_client_ids(connection.get(), 1, &everyone), nullptr));
    if (!ids) {
        return std::nullopt;
    }
    XResources result;
    for (auto id = xcb_res_query_client_ids_ids_iterator(ids.get()); id.rem > 0; xcb_res_client_id_value_next(&id)) {
        if (xcb_res_client_id_value_value_length(id.data) < 1 ||
            static_cast<pid_t>(*xcb_res_client_id_value_value(id.data)) != pid) {
            continue;
        }
        // A value is the client's identity (its resource base and the mask asked for), then its
        // length: the base names the client to the other queries.
        const auto& [identity, valueLength] = *id.data;
        const std::uint32_t client = identity.client;
        // Counts are collected per connection first, since the sum they belong to is known only
        // when all the connection's types are in. A query without a reply leaves its part at zero.
        XHoldings one;
        one.clients = 1;
        auto resources = owned(xcb_res_query_client_resources_reply(
            connection.get(), xcb_res_query_client_resources(connection.get(), client), nullptr));
        if (resources) {
            for (auto type = xcb_res_query_client_resources_types_iterator(resources.get()); type.rem > 0;
                 xcb_res_type_next(&type)) {
                one.counts[atomName(connection.get(), type.data->resource_type)] += static_cast<int>(type.data->count);
            }
        }
        auto pixmaps = owned(xcb_res_query_client_pixmap_bytes_reply(
            connection.get(), xcb_res_query_client_pixmap_bytes(connection.get(), client), nullptr));
        if (pixmaps) {
            // The size comes as two 32-bit halves. The cast precedes the shift because shifting a
            // 32-bit value by 32 is undefined; an overflow of 1 with bytes of 0 makes 4294967296.
            one.pixmapBytes = pixmaps->bytes + (static_cast<std::int64_t>(pixmaps->bytes_overflow) << 32);
        }
        // Without a reply to the resource query there are no counts, and the connection goes to
        // the program's sum.
        XHoldings& sum = one.counts.contains("XkbClient") ? result.toolkit : result.program;
        sum.clients += one.clients;
        sum.pixmapBytes += one.pixmapBytes;
        for (const auto& [kind, count] : one.counts) {
            sum.counts[kind] += count;
        }
    }
    return result;
}

std::optional<RandrState> XProbe::randr() const
{
    xcb_window_t root = 0;
    auto connection = connect(display, root);
    if (!connection) {
        return std::nullopt;
    }
    RandrState state;
    if (!readResources(connection.get(), root, state)) {
        return std::nullopt;
    }
    // The 1 limits the answer to active monitors. Their names are atoms, unlike those of outputs,
    // so atomName needs a further request per monitor.
    auto monitors = owned(xcb_randr_get_monitors_reply(connection.get(), xcb_randr_get_monitors(connection.get(), root, 1), nullptr));
    if (!monitors) {
        return std::nullopt;
    }
    for (auto monitor = xcb_randr_get_monitors_monitors_iterator(monitors.get()); monitor.rem > 0;
         xcb_randr_monitor_info_next(&monitor)) {
        state.monitors.push_back(atomName(connection.get(), monitor.data->name) + " " +
                                 place(monitor.data->width, monitor.data->height, monitor.data->x, monitor.data->y));
    }
    auto geometry = owned(xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), root), nullptr));
    // Without this reply the root size stays 0x0 and the rest of the state is still returned.
    if (geometry) {
        state.rootWidth = geometry->width;
        state.rootHeight = geometry->height;
    }
    // operator== compares the vectors item by item, so without sorting a mere change in the
    // server's order would look like a change of state.
    std::sort(state.activeOutputs.begin(), state.activeOutputs.end());
    std::sort(state.modes.begin(), state.modes.end());
    std::sort(state.monitors.begin(), state.monitors.end());
    return state;
}

std::string describe(const XHoldings& holdings)
{
    std::vector<std::string> kinds;
    for (const auto& [kind, count] : holdings.counts) {
        kinds.push_back(fmt::format("{} {}", kind, count));
    }
    return fmt::format("{} clients, {} resources ({}), {} KiB of pixmaps", holdings.clients, holdings.total(),
                       joined(kinds), holdings.pixmapBytes / 1024);
}

std::string describe(const XResources& resources)
{
    return describe(resources.program) + "; Qt " +
           (resources.toolkit.clients == 0 ? std::string("none") : describe(resources.toolkit));
}

std::string summarize(const RandrState& state)
{
    return fmt::format("outputs {} [{}], modes {}, monitors {} [{}], root {}x{}", state.activeOutputs.size(),
                       joined(state.activeOutputs), state.modes.size(), state.monitors.size(), joined(state.monitors),
                       state.rootWidth, state.rootHeight);
}

// Changes come as outputs, modes, monitors and then the root, additions before removals within a
// kind. An output that merely moves is listed as both, since its place is part of the item:
// "+output A 800x600+10+0, -output A 800x600+0+0".
std::string difference(const RandrState& before, const RandrState& now)
{
    std::vector<std::string> changes;
    listDifference("output", before.activeOutputs, now.activeOutputs, changes);
    listDifference("mode", before.modes, now.modes, changes);
    listDifference("monitor", before.monitors, now.monitors, changes);
    if (before.rootWidth != now.rootWidth || before.rootHeight != now.rootHeight) {
        changes.push_back(fmt::format("root {}x{} → {}x{}", before.rootWidth, before.rootHeight, now.rootWidth, now.rootHeight));
    }
    return joined(changes);
}

std::string difference(const XHoldings& before, const XHoldings& now)
{
    std::vector<std::string> changes;
    if (before.clients != now.clients) {
        changes.push_back(fmt::format("clients {} → {}", before.clients, now.clients));
    }
    // The union of both key sets catches a kind found on one side only, which counts as 0 on the
    // other: GC absent before and 1 now gives "GC 0 → 1".
    std::set<std::string> kinds;
    for (const auto& item : before.counts) {
        kinds.insert(item.first);
    }
    for (const auto& item : now.counts) {
        kinds.insert(item.first);
    }
    for (const auto& kind : kinds) {
        const int was = before.counts.contains(kind) ? before.counts.at(kind) : 0;
        const int is = now.counts.contains(kind) ? now.counts.at(kind) : 0;
        if (was != is) {
            changes.push_back(fmt::format("{} {} → {}", kind, was, is));
        }
    }
    if (before.pixmapBytes != now.pixmapBytes) {
        changes.push_back(fmt::format("pixmap bytes {} → {}", before.pixmapBytes, now.pixmapBytes));
    }
    return joined(changes);
}

std::int64_t folderBytes(const std::filesystem::path& folder)
{
    std::int64_t bytes = 0;
    std::error_code error;
    // A missing folder gives 0, and an error while moving on ends the walk with the sum so far.
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_regular_file(error)) {
            bytes += static_cast<std::int64_t>(entry->file_size(error));
        }
    }
    return bytes;
}

} // namespace tarn::bench
