#include "platform/zeroed_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace wirax {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;

// Below this a block comes from the heap: a huge page would not pay for itself.
constexpr std::size_t pagedFrom = 2 * hugePage;

std::size_t pagedSize(std::size_t bytes) {
    return (bytes + hugePage - 1) / hugePage * hugePage;
}

}  // namespace

void* allocateZeroed(std::size_t bytes) {
    if (bytes < pagedFrom) {
        void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    const std::size_t size = pagedSize(bytes);
    // One huge page more than asked, so that a start on a huge-page boundary lies inside.
    const std::size_t mapped = size + hugePage;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) munmap(map, aligned - start);
    const std::uintptr_t end = aligned + size;
    if (start + mapped > end) munmap(reinterpret_cast<void*>(end), start + mapped - end);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, size, MADV_HUGEPAGE);  // only a hint: without it the pages are small
    return block;
}

void releaseZeroed(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < pagedFrom)
        std::free(block);
    else
        munmap(block, pagedSize(bytes));
}

}  // namespace wirax
