// The loaders' entry pool: pieces only inside a scope, chunks that outlive their pool while pieces
// live, and records cut from a pool that are then changed and released on other threads. Run under
// ThreadSanitizer too.
#include "metadata/entry_pool.h"

#include "song_test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string Numbered(const char16_t* prefix, int n)
{
    std::u16string text(prefix);
    for (char c : std::to_string(n))
        text.push_back(char16_t(c));
    return text;
}

std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

}  // namespace

TEST(EntryPoolTest, PiecesComeOnlyFromTheScopedPoolAndOutliveIt)
{
    EXPECT_EQ(CEntryPool::AllocateScoped(16), nullptr);
    std::vector<uint8_t*> pieces;
    {
        CEntryPool outer;
        CEntryPool::Scope scope(outer);
        EXPECT_EQ(CEntryPool::AllocateScoped(0), nullptr);
        EXPECT_EQ(CEntryPool::AllocateScoped(size_t(1) << 20), nullptr);  // too large for a chunk
        // Enough pieces of odd sizes to fill several chunks: aligned, and none overlaps another.
        for (int n = 0; n < 9000; ++n) {
            size_t bytes = size_t(100 + n % 700);
            auto* piece = static_cast<uint8_t*>(CEntryPool::AllocateScoped(bytes));
            ASSERT_NE(piece, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 16, 0u);
            memset(piece, n & 0xFF, bytes);
            pieces.push_back(piece);
        }
        {
            CEntryPool inner;
            CEntryPool::Scope nested(inner);
            CEntryPool::FreePiece(CEntryPool::AllocateScoped(32));
        }
        void* object = CEntryPool::New(40);  // a scope: from the pool; its header tells Delete so
        memset(object, 1, 40);
        CEntryPool::Delete(object);
    }
    void* heap = CEntryPool::New(40);  // no scope: from the heap
    memset(heap, 1, 40);
    CEntryPool::Delete(heap);
    // The pool is gone; its chunks stay while pieces of them live.
    for (size_t n = 0; n < pieces.size(); ++n) {
        size_t bytes = 100 + n % 700;
        EXPECT_EQ(pieces[n][0], uint8_t(n & 0xFF));
        EXPECT_EQ(pieces[n][bytes - 1], uint8_t(n & 0xFF));
        CEntryPool::FreePiece(pieces[n]);
    }
}

// A pool counts its pieces on its chunk in one step: a piece freed while the pool still cuts keeps
// the chunk, the chunk goes back to the system with the last of the pool and its pieces, and the
// pooled bytes count every piece once the pool has gone.
TEST(EntryPoolTest, AChunkGoesBackOnceItsPoolAndEveryPieceAreGone)
{
    const size_t before = CEntryPool::GetPooledBytes();
    void* kept = nullptr;
    void* last = nullptr;
    {
        CEntryPool pool;
        CEntryPool::Scope scope(pool);
        CEntryPool::FreePiece(CEntryPool::AllocateScoped(64));
        kept = CEntryPool::AllocateScoped(64);
        last = CEntryPool::AllocateScoped(64);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(last, nullptr);
        memset(last, 7, 64);
    }
    EXPECT_EQ(CEntryPool::GetPooledBytes() - before, 3u * 64u);
    constexpr uintptr_t kChunkBytes = uintptr_t(2) << 20;
    void* chunk = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(kept) & ~(kChunkBytes - 1));
    unsigned char resident = 0;
    CEntryPool::FreePiece(kept);
    EXPECT_EQ(mincore(chunk, 4096, &resident), 0) << "a piece still lives there";
    EXPECT_EQ(static_cast<uint8_t*>(last)[63], 7);
    CEntryPool::FreePiece(last);
    errno = 0;
    EXPECT_EQ(mincore(chunk, 4096, &resident), -1) << "the chunk is still mapped";
    EXPECT_EQ(errno, ENOMEM);
}

// Chunks a helper thread maps and faults in ahead serve the pool as its own do: pieces aligned and
// apart, before and after the helper stops, and each chunk goes back once its pieces are freed.
TEST(EntryPoolTest, ChunksFaultedInAheadServeThePoolLikeItsOwn)
{
    constexpr uintptr_t kChunkBytes = uintptr_t(2) << 20;
    std::vector<std::pair<uint8_t*, size_t>> pieces;
    {
        CEntryPool pool;
        pool.StartPrefault();
        CEntryPool::Scope scope(pool);
        auto cut = [&](int count) {
            for (int n = 0; n < count; ++n) {
                const size_t bytes = size_t(100 + n % 700);
                auto* piece = static_cast<uint8_t*>(CEntryPool::AllocateScoped(bytes));
                ASSERT_NE(piece, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 16, 0u);
                memset(piece, int(pieces.size() & 0xFF), bytes);
                pieces.emplace_back(piece, bytes);
            }
        };
        cut(12000);  // several chunks
        pool.StopPrefault();
        pool.StopPrefault();  // a second stop does nothing
        cut(6000);
    }
    std::vector<void*> chunks;
    for (size_t n = 0; n < pieces.size(); ++n) {
        EXPECT_EQ(pieces[n].first[0], uint8_t(n & 0xFF));
        EXPECT_EQ(pieces[n].first[pieces[n].second - 1], uint8_t(n & 0xFF));
        void* chunk = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(pieces[n].first) & ~(kChunkBytes - 1));
        if (chunks.empty() || chunks.back() != chunk)
            chunks.push_back(chunk);
    }
    EXPECT_GE(chunks.size(), 4u);
    for (const auto& piece : pieces)
        CEntryPool::FreePiece(piece.first);
    for (void* chunk : chunks) {
        unsigned char resident = 0;
        errno = 0;
        EXPECT_EQ(mincore(chunk, 4096, &resident), -1) << "a chunk is still mapped";
        EXPECT_EQ(errno, ENOMEM);
    }
}

TEST(EntryPoolTest, PooledSongsAreChangedAndReleasedOnOtherThreads)
{
    ServiceLog::Install();
    constexpr int kSongs = 2000;
    constexpr int kThreads = 4;
    std::vector<CTestSong*> songs;
    {
        CEntryPool pool;
        CEntryPool::Scope scope(pool);
        for (int n = 0; n < kSongs; ++n) {
            auto* song = new CTestSong(Numbered(u"/m/Folder/Song ", n).c_str());
            song->AddRef();
            std::u16string title = Numbered(u"A Long Title Of Song ", n);
            song->FillText(kFieldTitle, title.data(), int(title.size()));
            song->FillText(kFieldBPM, u"128.00", 6);
            songs.push_back(song);
        }
    }
    // Each thread replaces some pooled texts with heap ones, reads others and releases its songs.
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = t; n < kSongs; n += kThreads) {
                CTestSong* song = songs[size_t(n)];
                if (Text(song->GetSearchText(kFieldTitle)) != Numbered(u"a long title of song ", n) ||
                    Text(song->GetLowerCaseFileName()) != Numbered(u"song ", n) || song->GetBPM() != 128.0)
                    ++wrong[size_t(t)];
                if (n % 2) {
                    std::u16string artist = Numbered(u"Artist ", n);
                    char16_t* text = new char16_t[artist.size() + 1];
                    memcpy(text, artist.c_str(), (artist.size() + 1) * 2);
                    song->SetArtist(text);
                    song->SetTitle(nullptr);
                    if (Text(song->GetSearchText(kFieldArtist)) != Numbered(u"artist ", n) ||
                        song->GetText(kFieldTitle) != nullptr)
                        ++wrong[size_t(t)];
                }
                song->Release();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
    ServiceLog::Uninstall();
}

// A text that ends another one (a song's file name ends its path) shares the other's pooled bytes,
// holding their chunk itself: the two change and go in either order. A tail too short to need
// bytes of its own, and a text from the heap, are copied.
TEST(EntryPoolTest, ATextThatEndsAPooledOneSharesItsBytes)
{
    constexpr uintptr_t kChunkBytes = uintptr_t(2) << 20;
    const std::u16string path = u"/music/Artist/Song Name.mp3";
    auto* store = new CEntryData;  // from the heap; its values from the pool below
    const char16_t* pooled = nullptr;
    const char16_t* name = nullptr;
    {
        CEntryPool pool;
        CEntryPool::Scope scope(pool);
        pooled = store->FillText(kFieldFullPath, path.data(), int(path.size()));
        name = store->FillTextTail(kFieldFileName, kFieldFullPath, 14);
        EXPECT_EQ(name, pooled + 14);
        EXPECT_EQ(Text(store->FillTextTail(kFieldArtist, kFieldFullPath, 24)), u"mp3");  // inside its node
        EXPECT_EQ(Text(store->FillTextTail(kFieldAlbum, kFieldFullPath, int(path.size()))), u"");
        store->FillText(kFieldGenre, u"Techno", 6);
        for (int offset : {int(path.size()) + 1, -1}) {
            EXPECT_EQ(store->FillTextTail(kFieldGenre, kFieldFullPath, offset), nullptr);
            EXPECT_FALSE(store->HasValue(kFieldGenre));
        }
        EXPECT_EQ(store->FillTextTail(kFieldGenre, kFieldComment, 0), nullptr);  // no such text
        EXPECT_EQ(store->FillTextTail(kFieldFullPath, kFieldFullPath, 1), nullptr);
    }
    // Shared again with the pool gone.
    EXPECT_EQ(store->FillTextTail(kFieldTitle, kFieldFullPath, 14), name);
    void* chunk = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(name) & ~(kChunkBytes - 1));
    unsigned char resident = 0;
    // The path changes, then the title: the file name still reads.
    ASSERT_TRUE(store->SetValueWithLength(kFieldFullPath, u"/elsewhere.mp3", 30));
    store->RemoveValue(kFieldTitle);
    EXPECT_EQ(Text(static_cast<const char16_t*>(store->GetValue(kFieldFileName))), u"Song Name.mp3");
    store->RemoveValue(kFieldFileName);
    EXPECT_EQ(mincore(chunk, 4096, &resident), 0) << "the store's nodes still live there";
    // Texts of the heap are copied.
    const char16_t* heap = static_cast<const char16_t*>(store->GetValue(kFieldFullPath));
    const char16_t* tail = store->FillTextTail(kFieldFileName, kFieldFullPath, 1);
    EXPECT_NE(tail, heap + 1);
    EXPECT_EQ(Text(tail), u"elsewhere.mp3");
    delete store;
    errno = 0;
    EXPECT_EQ(mincore(chunk, 4096, &resident), -1) << "the chunk is still mapped";
    EXPECT_EQ(errno, ENOMEM);
}
