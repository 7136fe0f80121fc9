// Zeroed storage: every block comes zeroed, also one given back dirty and asked for again, on the
// heap and in (huge) pages alike.
#include "platform/zeroed_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace wirax {
namespace {

TEST(ZeroedPages, EveryBlockComesZeroedAndWritable) {
    const std::size_t mega = std::size_t(1) << 20;
    for (std::size_t bytes : {std::size_t(1), std::size_t(4000), 4 * mega - 1, 4 * mega, 23 * mega + 5}) {
        for (int round = 0; round < 2; ++round) {
            auto* block = static_cast<unsigned char*>(allocateZeroed(bytes));
            ASSERT_NE(block, nullptr) << bytes;
            EXPECT_TRUE(std::all_of(block, block + bytes, [](unsigned char c) { return c == 0; }))
                << bytes << " bytes, round " << round;
            std::memset(block, 0xA5, bytes);  // the last byte too: the block is all there
            releaseZeroed(block, bytes);
        }
    }
}

}  // namespace
}  // namespace wirax
