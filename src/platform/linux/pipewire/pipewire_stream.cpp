#include "platform/linux/pipewire/pipewire_stream.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>

#include <pipewire/pipewire.h>

#include "platform/linux/pipewire/stream_damage.h"
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace tarn::pipewire {

namespace {

// Room for the largest pointer picture a screen cast may send beside a frame.
constexpr std::size_t cursorMetaSize(int side)
{
    // One cursor struct, one bitmap header and side × side pixels of 4 bytes: side 384 needs
    // 589,824 bytes for the pixels alone.
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(side) * side * 4;
}
constexpr int damageRegions = 16;

// pw_init has to come before the other PipeWire calls; call_once keeps streams connected from
// several threads from racing on it.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

struct PipeWireStream::Impl {
    StreamHandlers handlers;
    std::optional<std::pair<int, int>> requestedSize;
    int maxFramesPerSecond = 60;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    // Both sources run onWake on the loop thread: the event at once, the timer after a delay.
    spa_source* wakeEvent = nullptr;
    spa_source* wakeTimer = nullptr;

    // On the loop thread only.
    int width = 0;
    int height = 0;
    pw_buffer* held = nullptr; // the newest picture not taken yet
    // What changed since the last picture taken, over every buffer since then (pictures replaced
    // before they were taken included); none when the picture's size is odd.
    std::optional<frames::ChangedAreas> changed;
    // Set once frames have flowed and not cleared again; it tells a lost stream from one not
    // connected yet.
    bool streaming = false;
    // Lets the end be reported once and stops further pictures.
    bool hasEnded = false;

    ~Impl();
    bool start(std::uint32_t node);
    void offerHeld();
    void process();
    void formatChanged(const spa_pod* format);
    void end(std::string why);
};

namespace {

void onProcess(void* data) { static_cast<PipeWireStream::Impl*>(data)->process(); }

// A null format means the old one was cleared; the last size is then kept until a new format
// comes.
void onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    if (id == SPA_PARAM_Format && param != nullptr) {
        static_cast<PipeWireStream::Impl*>(data)->formatChanged(param);
    }
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* impl = static_cast<PipeWireStream::Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        impl->end(std::string("the PipeWire stream failed: ") + (error != nullptr ? error : "no reason given"));
    } else if (state == PW_STREAM_STATE_STREAMING) {
        impl->streaming = true;
    } else if (state == PW_STREAM_STATE_UNCONNECTED && impl->streaming) {
        // Reached only after streaming: an unconnected state before that is no loss and is not
        // reported.
        impl->end("the PipeWire stream was disconnected");
    }
}

void onCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    // The core object's error is the connection's: PipeWire went away or refused us. Errors of
    // other objects (a node that went) reach the stream's state too.
    if (id == PW_ID_CORE) {
        // PipeWire passes `res` as a negative errno, hence the sign change for strerror.
        static_cast<PipeWireStream::Impl*>(data)->end(std::string("the connection to PipeWire broke: ") +
                                                      (message != nullptr ? message : std::strerror(-res)));
    }
}

void onWake(void* data, uint64_t) { static_cast<PipeWireStream::Impl*>(data)->offerHeld(); }

// The version tells PipeWire which members of the struct exist; callbacks left null are skipped.
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

// The formats this reader takes: 32-bit BGR pictures at the node's size (or exactly `size`),
// at a variable rate of at most `fps` frames a second.
const spa_pod* formatParameter(spa_pod_builder& builder, std::optional<std::pair<int, int>> size, int fps)
{
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first id in an enum choice is the default and the rest are the alternatives, so BGRx
    // appears twice and the count is 3.
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
                        0);
    if (size) {
        const spa_rectangle exact{static_cast<uint32_t>(size->first), static_cast<uint32_t>(size->second)};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&exact), 0);
    } else {
        // The range accepts sizes from 1 × 1 to 16384 × 16384; 1920 × 1080 is only the default, so
        // the node can settle on its own size.
        const spa_rectangle preferred{1920, 1080};
        const spa_rectangle smallest{1, 1};
        const spa_rectangle largest{16384, 16384};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest), 0);
    }
    // A rate of 0/1 means variable, and the real limit is the maximum rate. With `fps` 30 that
    // ranges from 1/1 to 30/1, preferring 30/1; connect() raises the limit to at least 1, which
    // keeps the range in order.
    const spa_fraction variable{0, 1};
    const spa_fraction most{static_cast<uint32_t>(fps), 1};
    const spa_fraction least{1, 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
                        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// Builds one object: `properties` adds its fields between push and pop. The result points into the
// builder's buffer and lasts only as long as that does.
const spa_pod* objectParameter(spa_pod_builder& builder, uint32_t type, uint32_t id,
                               const std::function<void(spa_pod_builder&)>& properties)
{
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, type, id);
    properties(builder);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// Asks for one kind of metadata, from `smallest` to `size` bytes and preferably `size`.
const spa_pod* metaParameter(spa_pod_builder& builder, uint32_t meta, int size, int smallest)
{
    return objectParameter(builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, [&](spa_pod_builder& b) {
        spa_pod_builder_add(&b, SPA_PARAM_META_type, SPA_POD_Id(meta), SPA_PARAM_META_size,
                            SPA_POD_CHOICE_RANGE_Int(size, smallest, size), 0);
    });
}

} // namespace

// Also cleans up after a start() that stopped half way, so each object is tested first. It must
// not run on the loop thread, because stopping the loop waits for that thread to finish; a handler
// therefore must not destroy the stream.
PipeWireStream::Impl::~Impl()
{
    if (loop == nullptr) {
        return;
    }
    // Keeps callbacks from running while the objects they use are taken apart.
    pw_thread_loop_lock(loop);
    if (stream != nullptr) {
        if (held != nullptr) {
            pw_stream_queue_buffer(stream, held);
            held = nullptr;
        }
        // The listener goes first: disconnecting changes the state to unconnected, which would
        // otherwise be reported through `ended` as a lost stream.
        spa_hook_remove(&streamListener);
        pw_stream_disconnect(stream);
        pw_stream_destroy(stream);
    }
    if (core != nullptr) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
    }
    pw_loop* l = pw_thread_loop_get_loop(loop);
    if (wakeEvent != nullptr) {
        pw_loop_destroy_source(l, wakeEvent);
    }
    if (wakeTimer != nullptr) {
        pw_loop_destroy_source(l, wakeTimer);
    }
    // The lock must be released before the stop, or the loop thread could wait for it forever
    // while this thread waits for the loop. The context goes only after the thread has stopped,
    // since it uses that loop.
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    pw_thread_loop_destroy(loop);
}

// True means the connection was requested, not that pictures flow: the format is agreed later, and
// later failures arrive through end(). On false the objects made so far stay in place for the
// destructor.
bool PipeWireStream::Impl::start(std::uint32_t node)
{
    loop = pw_thread_loop_new("tarn-capture", nullptr);
    if (loop == nullptr) {
        return false;
    }
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (context == nullptr || pw_thread_loop_start(loop) != 0) {
        return false;
    }
    // From here the loop thread is running. Holding the lock until the stream is connected keeps
    // callbacks from seeing a half-built Impl.
    pw_thread_loop_lock(loop);
    bool connected = false;
    core = pw_context_connect(context, nullptr, 0);
    if (core != nullptr) {
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        pw_loop* l = pw_thread_loop_get_loop(loop);
        wakeEvent = pw_loop_add_event(l, onWake, this);
        wakeTimer = pw_loop_add_timer(l, onWake, this);
        stream = pw_stream_new(core, "tarn-capture",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (stream != nullptr && wakeEvent != nullptr && wakeTimer != nullptr) {
        pw_stream_add_listener(stream, &streamListener, &streamEvents, this);
        // The pods lie in this buffer, so it has to live until pw_stream_connect returns.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {formatParameter(builder, requestedSize, maxFramesPerSecond)};
        // MAP_BUFFERS has PipeWire map the buffers' memory, which gives process() and offerHeld()
        // a pointer to read the pixels from.
        connected = pw_stream_connect(stream, PW_DIRECTION_INPUT, node,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                                      params, 1) == 0;
    }
    pw_thread_loop_unlock(loop);
    return connected;
}

void PipeWireStream::Impl::formatChanged(const spa_pod* format)
{
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0 ||
        (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) || info.size.width == 0 ||
        info.size.height == 0) {
        end("the screen cast offers no picture format this program reads");
        return;
    }
    width = static_cast<int>(info.size.width);
    height = static_cast<int>(info.size.height);
    changed.reset();
    if (width % 2 == 0 && height % 2 == 0) {
        changed.emplace(width, height);
        changed->addWhole();
    }

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {
        objectParameter(builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                        [](spa_pod_builder& b) {
                            spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
                                                SPA_PARAM_BUFFERS_dataType,
                                                SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) |
                                                                         (1 << SPA_DATA_MemFd)),
                                                0);
                        }),
        metaParameter(builder, SPA_META_Header, sizeof(spa_meta_header), sizeof(spa_meta_header)),
        metaParameter(builder, SPA_META_VideoDamage, sizeof(spa_meta_region) * damageRegions, sizeof(spa_meta_region)),
        metaParameter(builder, SPA_META_Cursor, static_cast<int>(cursorMetaSize(384)),
                      static_cast<int>(cursorMetaSize(1))),
    };
    pw_stream_update_params(stream, params, 4);
}

void PipeWireStream::Impl::process()
{
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
        spa_buffer* spa = buffer->buffer;
        if (handlers.cursor) {
            if (const spa_meta* meta = spa_buffer_find_meta(spa, SPA_META_Cursor)) {
                const auto region = std::span(static_cast<const std::byte*>(meta->data), meta->size);
                if (const auto cursor = parseCursorMetadata(region)) {
                    handlers.cursor(*cursor);
                }
            }
        }
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted = header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
        // A buffer without pixels only moved the pointer (its chunk is empty).
        const bool hasPixels = spa->n_datas > 0 && spa->datas[0].chunk != nullptr && spa->datas[0].chunk->size > 0;
        const bool hasPicture = hasPixels && spa->datas[0].data != nullptr && !corrupted && width > 0;
        if (hasPixels && changed) {
            const spa_meta* damage = spa_buffer_find_meta(spa, SPA_META_VideoDamage);
            if (corrupted || damage == nullptr ||
                !addDamage(std::span(static_cast<const std::byte*>(damage->data), damage->size), width, height,
                           *changed)) {
                changed->addWhole();
            }
        }
        if (!hasPicture) {
            pw_stream_queue_buffer(stream, buffer);
            continue;
        }
        if (held != nullptr) {
            pw_stream_queue_buffer(stream, held);
        }
        held = buffer;
    }
    offerHeld();
}

void PipeWireStream::Impl::offerHeld()
{
    if (held == nullptr || hasEnded || stream == nullptr) {
        return;
    }
    const spa_data& data = held->buffer->datas[0];
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    const std::uint64_t needed = std::uint64_t{data.chunk->offset} +
                                 static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height - 1) +
                                 static_cast<std::uint64_t>(width) * 4;
    Offer answer = Offer::taken;
    if (stride >= width * 4 && needed <= data.maxsize) {
        const MappedPicture picture{static_cast<const std::uint8_t*>(data.data) + data.chunk->offset, stride, width,
                                    height, changed ? &*changed : nullptr};
        answer = handlers.picture(picture);
    }
    if (answer == Offer::taken) {
        if (changed) {
            changed->clear();
        }
        pw_stream_queue_buffer(stream, held);
        held = nullptr;
    }
}

// Several callbacks can report the same breakdown; the first reason wins. The flag is set before
// the handler runs, so a nested call does nothing.
void PipeWireStream::Impl::end(std::string why)
{
    if (!hasEnded) {
        hasEnded = true;
        if (handlers.ended) {
            handlers.ended(std::move(why));
        }
    }
}

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

// Defined here, where Impl is complete, since unique_ptr needs that to delete it.
PipeWireStream::~PipeWireStream() = default;

// Signals the loop instead of calling offerHeld() directly, so the picture handler stays on the
// loop thread.
void PipeWireStream::wake() { pw_loop_signal_event(pw_thread_loop_get_loop(impl->loop), impl->wakeEvent); }

// Sets a single shot relative to now; a later call replaces a delay still running.
void PipeWireStream::wakeAfter(std::chrono::nanoseconds delay)
{
    // Splits the delay into seconds and the remainder: 1,500,000,000 ns becomes 1 s and
    // 500,000,000 ns.
    timespec value{static_cast<time_t>(delay.count() / 1'000'000'000), static_cast<long>(delay.count() % 1'000'000'000)};
    if (value.tv_sec == 0 && value.tv_nsec == 0) {
        value.tv_nsec = 1; // zero would disarm the timer
    }
    pw_loop_update_timer(pw_thread_loop_get_loop(impl->loop), impl->wakeTimer, &value, nullptr, false);
}

tl::expected<std::unique_ptr<PipeWireStream>, std::string>
PipeWireStream::connect(std::uint32_t node, std::optional<std::pair<int, int>> size, int maxFramesPerSecond,
                        StreamHandlers handlers)
{
    // offerHeld() calls this handler without testing it; `cursor` and `ended` may be left empty.
    if (!handlers.picture) {
        return tl::make_unexpected(std::string("a stream needs a picture handler"));
    }
    initialiseOnce();
    auto impl = std::make_unique<Impl>();
    // The handlers and limits must be in place before start(), because callbacks may run as soon
    // as it releases the lock, even before this function returns.
    impl->handlers = std::move(handlers);
    impl->requestedSize = size;
    impl->maxFramesPerSecond = std::max(1, maxFramesPerSecond);
    if (!impl->start(node)) {
        return tl::make_unexpected(std::string("cannot connect to PipeWire's node ") + std::to_string(node));
    }
    return std::make_unique<PipeWireStream>(std::move(impl));
}

} // namespace tarn::pipewire
