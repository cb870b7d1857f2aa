#include "common/memory_policy.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace tarn::tools {

namespace {

// Blocks at least this large are mapped on their own; smaller ones come from the heap as usual.
constexpr int mmapThreshold = 128 * 1024;
// Heaps the threads share for the smaller blocks.
constexpr int heaps = 2;

} // namespace

void applyMemoryPolicy()
{
    // A fixed threshold also turns glibc's moving one off.
    mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    mallopt(M_ARENA_MAX, heaps);
    // Small pages only: x264 asks for huge pages for its larger buffers, and a huge page stays
    // whole in memory however little of it is used.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

} // namespace tarn::tools
