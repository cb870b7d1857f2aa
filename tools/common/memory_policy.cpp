#include "common/memory_policy.h"

#include <malloc.h>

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
}

} // namespace tarn::tools
