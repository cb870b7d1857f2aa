#pragma once

namespace tarn::tools {

// How the senders' allocator keeps memory they no longer use from staying with the process while
// receivers come and go for hours. Call first thing in main, before any thread exists.
//
// Large allocations (frames, encoded pictures, decoder buffers) go straight to the system and back
// when freed. glibc otherwise raises its mmap threshold each time such a block is freed, after
// which blocks of a few megabytes come from the heap and stay (measured: 300 MiB → 850 MiB in 11
// minutes of churn, flat at 330 MiB with a fixed threshold).
//
// The smaller ones share two heaps instead of one per thread that ever allocated (glibc makes up
// to eight per core), each of which fragments on its own: with six sessions of churn RSS rose
// 268 → 278 MiB over 5–16 minutes and settled only after 20; with two heaps it stayed at
// 254–256 MiB from the fifth minute, at the same CPU per frame.
void applyMemoryPolicy();

} // namespace tarn::tools
