#pragma once

// Sets flush-to-zero and denormals-are-zero for the calling thread. Called first
// thing in main(), before any thread starts, so every thread inherits the mode.
void EnableFlushToZero();

// True when both modes are set on the calling thread.
bool FlushToZeroEnabled();
