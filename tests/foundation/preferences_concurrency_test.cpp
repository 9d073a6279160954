/*
 * Hammers one process-wide preference store from four threads and then checks what reached the
 * file. The threads wait at a common start flag, so that the first load of the store is contended,
 * and then loop over set, read back and an occasional flush. Failures are counted in an atomic and
 * checked once the threads have joined. A final synchronise and reset then force the last checks
 * to read from the file instead of memory.
 */
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Points the store at a fresh folder and drops its memory copy before and after the test, since
// the store outlives a single test.
class PreferencesConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.IsValid());
        m_folder = m_temp.Path();
        ResetPreferencesForTesting();
    }
    void TearDown() override { ResetPreferencesForTesting(); }

    nuvio_test::ScopedTempFolder m_temp{"nuvio-prefs-mt"};
    // Must stay declared after m_temp: members are initialised in declaration order, and this one
    // uses the folder's path.
    nuvio_test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_temp.Path().string()};
    fs::path m_folder;
};

// Copies the built key into a string and frees the array, which the caller of
// MakeDeckPreferenceKey owns.
std::u16string Key(const char16_t* base, int thread)
{
    char16_t* key = MakeDeckPreferenceKey(base, thread);
    std::u16string out(key);
    delete[] key;
    return out;
}

// Several threads make the first use at once (one lazy load), then set, read back and synchronise
// (or have the store's writer write) their own keys and one shared key. Every thread must read its own last values, and the file must
// hold every thread's final values.
TEST_F(PreferencesConcurrencyTest, ThreadsSetGetAndSynchronizeTogether)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all of them exist, so that their first calls into the
            // store overlap.
            while (!go)
                std::this_thread::yield();
            const std::u16string intKey = Key(u"int_", t);
            const std::u16string textKey = Key(u"text_", t);
            const std::u16string dataKey = Key(u"data_", t);
            for (int i = 0; i < kRounds; ++i) {
                // Encodes thread and round in one number: thread 3 in round 149 gives 300149, and
                // the remainder by 100000 gives the round back.
                int value = t * 100000 + i;
                SetPreferenceInt(intKey.c_str(), value, 1);
                std::u16string text = u"thread " + std::u16string(1, char16_t(u'0' + t)) + u" \U0001F3A7";
                text += static_cast<char16_t>(u'a' + i % 26);
                SetPreferenceString(textKey.c_str(), text.c_str(), 1);
                uint8_t bytes[3] = {uint8_t(t), uint8_t(i), uint8_t(i >> 8)};
                SetPreferenceData(dataKey.c_str(), bytes, 3, 1);
                SetPreferenceInt32(u"shared", value, 1);

                int read = -1;
                if (!GetPreferenceInt(intKey.c_str(), &read, 1) || read != value)
                    ++failures;
                char16_t* readText = nullptr;
                // The order matters: when the read fails, readText is still null, and the short
                // circuit keeps it out of the comparison.
                if (!GetPreferenceString(textKey.c_str(), &readText, 1) || text != readText)
                    ++failures;
                delete[] readText;
                uint8_t* readBytes = nullptr;
                int length = 0;
                if (!GetPreferenceData(dataKey.c_str(), &readBytes, &length, 1) || length != 3 ||
                    readBytes[1] != bytes[1])
                    ++failures;
                delete[] readBytes;
                int32_t shared = -1;
                // Another thread may have overwritten the shared key since the set above, so the
                // exact value is unknown. What must hold is that the round part lies below
                // kRounds, as it does for any value written here.
                if (!GetPreferenceInt32(u"shared", &shared, 1) || shared % 100000 >= kRounds)
                    ++failures;
                // Rounds 0, 50 and 100 synchronise directly, and rounds 25, 75 and 125 wait for
                // the background writer, so both ways of saving mix with the other threads' sets.
                if (i % 50 == 0)
                    SynchronizePreferences();
                else if (i % 50 == 25)
                    WaitForPreferenceWritesForTesting();  // the store's own writer joins in
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    SynchronizePreferences();
    // Drops the memory copy after the save, so the reads below have to load the file.
    ResetPreferencesForTesting();
    for (int t = 1; t <= kThreads; ++t) {
        int value = -1;
        ASSERT_TRUE(GetPreferenceInt(Key(u"int_", t).c_str(), &value, 1));
        EXPECT_EQ(value, t * 100000 + kRounds - 1);
    }
    int shared = -1;
    EXPECT_TRUE(GetPreferenceInt(u"shared", &shared, 1));
    // Which thread wrote last is open, but the last write of each thread comes from round 149, so
    // the surviving value must end in 149.
    EXPECT_EQ(shared % 100000, kRounds - 1);
}

}  // namespace
