#pragma once
// Storage that comes zeroed from the system, its pages untouched until first written.
#include <cstddef>

namespace wirax {

// bytes of zeroed storage (std::bad_alloc when refused). A block of megabytes is asked for in huge
// pages where the system offers them, so that its first touch takes a few faults, not thousands.
void* allocateZeroed(std::size_t bytes);
// Gives back a block of allocateZeroed, with the same size.
void releaseZeroed(void* block, std::size_t bytes) noexcept;

}  // namespace wirax
