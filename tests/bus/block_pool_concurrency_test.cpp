// The lock-free block pool under several threads: no block is handed to two holders at once.
#include "bus/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(BlockPool, BlocksAreNeverSharedBetweenHolders)
{
    static CBlockPool pool(40, 8);  // small slabs, so the pool grows while the threads run
    constexpr int kThreads = 4;
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &clashes] {
            std::vector<unsigned char*> held;
            for (int round = 0; round < 3000; ++round) {
                for (int i = 0; i < 5; ++i) {
                    auto* block = static_cast<unsigned char*>(pool.Take());
                    ASSERT_NE(block, nullptr);
                    std::memset(block, t + 1, pool.BlockSize());
                    held.push_back(block);
                }
                for (unsigned char* block : held) {
                    for (size_t b = 0; b < pool.BlockSize(); ++b)
                        if (block[b] != t + 1)
                            clashes.fetch_add(1);
                    pool.Give(block);
                }
                held.clear();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_GE(pool.BlockSize(), 40u);
    EXPECT_LE(pool.GetBlockCount(), static_cast<uint32_t>(kThreads * 5 + 8 * kThreads));
}

}  // namespace
