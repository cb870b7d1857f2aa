/*
 * Runs the work of several queues from one schedule, on whichever thread drives the harness. Both
 * async and asyncAfter wrap work in a TimerState and insert it through Impl::schedule; the run and
 * advance calls pop entries in due order and run them with their queue marked current. Harness and
 * queues share ownership of Impl, so a queue that outlives the harness finds it closed rather than
 * gone. Closures run and are destroyed with the mutex released, because they may schedule more
 * work.
 */
#include "runtime/virtual_time.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/current_queue.h"

namespace tarn {

namespace {

using std::chrono::nanoseconds;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Overflow needs two operands of the same sign, so the sign of b tells which end was
        // passed. Advancing by the largest duration from uptime 100 stops at the maximum instead
        // of wrapping negative.
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime start) : start(start) {}

    WallTime now() const override { return start + nanoseconds(wallShift.load()) + uptime(); }
    nanoseconds uptime() const override { return nanoseconds(uptimeNanos.load()); }

    std::int64_t uptimeCount() const { return uptimeNanos.load(); }
    void setUptime(std::int64_t nanos) { uptimeNanos.store(nanos); }
    void shift(nanoseconds delta) { wallShift.fetch_add(delta.count()); }

private:
    WallTime start;
    std::atomic<std::int64_t> uptimeNanos{0};
    std::atomic<std::int64_t> wallShift{0};
};

} // namespace

struct VirtualTime::Impl {
    struct Item {
        // Serves only as an identity to compare, so it is not dereferenced even if the work
        // releases its own queue.
        const void* queue;
        std::shared_ptr<detail::TimerState> state;
    };
    // Ordered by (due uptime in nanoseconds, scheduling order).
    using Schedule = std::map<std::pair<std::int64_t, std::uint64_t>, Item>;
    struct DueItem {
        std::int64_t due;
        Item item;
    };

    class VirtualQueue final : public Queue {
    public:
        VirtualQueue(std::shared_ptr<Impl> impl, std::string label) : impl(std::move(impl)), name(std::move(label)) {}
        ~VirtualQueue() override { impl->dropQueue(this); }

        const std::string& label() const override { return name; }
        void async(std::function<void()> work) override
        {
            impl->schedule(this, nanoseconds(0), std::make_shared<detail::TimerState>(std::move(work)));
        }
        Timer asyncAfter(nanoseconds delay, std::function<void()> work) override
        {
            auto state = std::make_shared<detail::TimerState>(std::move(work));
            impl->schedule(this, delay, state);
            // The handle and the schedule share this state: cancelling empties it but leaves the
            // entry in the map until it is popped or dropped.
            return Timer(std::move(state));
        }
        bool isCurrent() const override { return detail::CurrentQueueScope::current() == this; }

    private:
        std::shared_ptr<Impl> impl;
        std::string name;
    };

    // Marks the test thread as running work, so that a nested run is caught.
    class RunScope {
    public:
        explicit RunScope(Impl& impl) : impl(impl), entered(!impl.running)
        {
            assert(entered && "VirtualTime must not be run or advanced from work it runs");
            impl.running = true;
        }
        ~RunScope()
        {
            // Only the outermost scope clears the flag; a nested one that got past the assert must
            // leave it set for the run still in progress.
            if (entered) {
                impl.running = false;
            }
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        bool nested() const { return !entered; }

    private:
        Impl& impl;
        bool entered;
    };

    explicit Impl(WallTime start) : clock(start) {}

    void schedule(const void* queue, nanoseconds delay, std::shared_ptr<detail::TimerState> state)
    {
        std::unique_lock lock(mutex);
        if (closed) {
            lock.unlock();
            // Cancelling destroys the closure, whose captures may call back into schedule, so the
            // lock has to be released first.
            state->cancel(); // the harness is gone: nobody would ever run it
            return;
        }
        // A negative delay means "now", as on a real queue.
        const std::int64_t due = saturatingAdd(clock.uptimeCount(), std::max(delay.count(), std::int64_t{0}));
        // The sequence number breaks ties and keeps keys unique: with two entries due at 50,
        // number 3 runs before number 7, whichever queues they belong to.
        items.emplace(std::pair(due, nextSequence++), Item{queue, std::move(state)});
    }

    // Takes out the first work due at or before `limit`.
    std::optional<DueItem> popDue(std::int64_t limit)
    {
        std::lock_guard lock(mutex);
        if (items.empty() || items.begin()->first.first > limit) {
            return std::nullopt;
        }
        auto node = items.extract(items.begin());
        return DueItem{node.key().first, std::move(node.mapped())};
    }

    // Runs the item's work as work of its queue; false when it was cancelled.
    static bool run(const Item& item)
    {
        detail::CurrentQueueScope scope(item.queue);
        // Taking the work out settles any race with cancel; from here on a cancel finds nothing to
        // stop.
        auto work = item.state->take();
        if (!work) {
            return false;
        }
        work();
        return true;
    }

    std::size_t runDueNow()
    {
        std::size_t count = 0;
        // The schedule is searched afresh each time, so work added for the current instant by a
        // running closure is run and counted too.
        while (auto due = popDue(clock.uptimeCount())) {
            count += run(due->item) ? 1 : 0;
        }
        return count;
    }

    void dropQueue(const void* queue)
    {
        std::vector<Schedule::node_type> dropped;
        {
            std::lock_guard lock(mutex);
            for (auto it = items.begin(); it != items.end();) {
                auto next = std::next(it);
                if (it->second.queue == queue) {
                    // Extracting the node moves no closure and destroys none while the lock is
                    // held; next was saved because extraction invalidates it.
                    dropped.push_back(items.extract(it));
                }
                it = next;
            }
        }
        // `dropped` dies here, outside the lock: the work's captures may schedule or cancel work.
    }

    void close()
    {
        // Declared before the lock so that the closures die after it is released. Emptying the
        // schedule also breaks the ownership cycle formed when work captures its own queue, which
        // in turn owns this Impl.
        Schedule dropped;
        {
            std::lock_guard lock(mutex);
            closed = true;
            dropped.swap(items);
        }
    }

    VirtualClock clock;
    mutable std::mutex mutex;
    Schedule items;
    std::uint64_t nextSequence = 0;
    bool closed = false;
    bool running = false; // test thread only
};

VirtualTime::VirtualTime(WallTime start) : impl(std::make_shared<Impl>(start)) {}

VirtualTime::~VirtualTime() { impl->close(); }

Clock& VirtualTime::clock() { return impl->clock; }

std::shared_ptr<Queue> VirtualTime::makeQueue(std::string label)
{
    return std::make_shared<Impl::VirtualQueue>(impl, std::move(label));
}

std::size_t VirtualTime::runUntilIdle()
{
    Impl::RunScope scope(*impl);
    if (scope.nested()) {
        return 0;
    }
    return impl->runDueNow();
}

std::size_t VirtualTime::advance(nanoseconds duration)
{
    assert(duration >= nanoseconds(0) && "virtual time only moves forward");
    Impl::RunScope scope(*impl);
    if (scope.nested()) {
        return 0;
    }
    const std::int64_t target = saturatingAdd(impl->clock.uptimeCount(), std::max(duration.count(), std::int64_t{0}));
    std::size_t count = 0;
    // From uptime 100, advancing by 50 gives target 150. Work due at 120 that schedules more after
    // 20 sees that run at 140 in the same call; a delay of 40 would land on 160 and wait.
    while (auto due = impl->popDue(target)) {
        // Another thread may compute a due time from the old uptime just before the clock moves;
        // max keeps the clock from stepping back for such an entry.
        impl->clock.setUptime(std::max(impl->clock.uptimeCount(), due->due));
        count += Impl::run(due->item) ? 1 : 0;
    }
    // Covers the stretch after the last due entry, or the whole duration when nothing was due.
    impl->clock.setUptime(target);
    return count;
}

bool VirtualTime::advanceToNext(nanoseconds limit)
{
    Impl::RunScope scope(*impl);
    if (scope.nested()) {
        return false;
    }
    const std::int64_t target = saturatingAdd(impl->clock.uptimeCount(), std::max(limit.count(), std::int64_t{0}));
    while (auto due = impl->popDue(target)) {
        // With a cancelled entry at 10 and live ones at 30, the first is discarded and the clock
        // goes straight to 30, where runDueNow finishes the rest of that instant.
        if (!due->item.state->pending()) {
            continue; // cancelled: not a reason to move the clock
        }
        impl->clock.setUptime(std::max(impl->clock.uptimeCount(), due->due));
        Impl::run(due->item);
        impl->runDueNow();
        return true;
    }
    return false;
}

void VirtualTime::shiftWallClock(nanoseconds delta) { impl->clock.shift(delta); }

nanoseconds VirtualTime::elapsed() const { return impl->clock.uptime(); }

std::size_t VirtualTime::pendingCount() const
{
    std::lock_guard lock(impl->mutex);
    // Cancelled entries can still sit in the map, so its size would count too many.
    return static_cast<std::size_t>(std::count_if(impl->items.begin(), impl->items.end(),
                                                  [](const auto& entry) { return entry.second.state->pending(); }));
}

} // namespace tarn
