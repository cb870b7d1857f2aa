#pragma once

namespace tarn::tools {

// Makes large allocations (frames, encoded pictures, decoder buffers) go straight to the system
// and back when freed. glibc otherwise raises its mmap threshold each time such a block is freed,
// after which blocks of a few megabytes come from the heap and what sessions leave behind as they
// come and go stays with the process: a sender that saw receivers come and go for an hour held
// gigabytes it no longer used (measured: 300 MiB → 850 MiB in 11 minutes of churn, flat at 330 MiB
// with a fixed threshold). Call first thing in main, before any thread exists.
void keepLargeAllocationsReturnable();

} // namespace tarn::tools
