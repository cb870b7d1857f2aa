#include "common/memory_policy.h"

#include <malloc.h>

namespace tarn::tools {

namespace {

// Blocks at least this large are mapped on their own; smaller ones come from the heap as usual.
constexpr int mmapThreshold = 128 * 1024;

} // namespace

void keepLargeAllocationsReturnable()
{
    // A fixed threshold also turns glibc's moving one off.
    mallopt(M_MMAP_THRESHOLD, mmapThreshold);
}

} // namespace tarn::tools
