// The album-art cache: sizes pictures are cached at, the 75-slot ring, the request queue and its limit,
// songs without usable art, art that changes, drawing into a cell, and real MP3 files whose ID3 tags
// hold JFIF and Exif JPEG and PNG pictures made by ImageMagick, and damaged ones, decoded on the
// manager's own thread.

#include "bus/app_message_ids.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "foundation/drawing.h"
#include "library/album_art_manager.h"
#include "library/song_art.h"
#include "library_test_support.h"
#include "platform/canvas.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace {

// Runs the cache in two ways. Most tests use a manager without a thread, whose pictures come from
// a table: Prefetch, DrawArt or a kSongArtChanged message queues a song, LoadRequests decodes on
// the calling thread, and the kAlbumArtReady messages it posts reach ReadyLog when the test calls
// DeliverPosted. This makes slots, counts and order repeatable. The file tests write tagged songs
// with a Python script, then either wait for the real worker or call the art loader directly. The
// bus must exist before a manager is made and outlive it, which the fixture ensures because each
// manager is local to its test.
struct FakeArt {
    SongArtResult result = SongArtResult::kDecoded;
    int width = 0;
    int height = 0;
    uint32_t colour = 0xFF0000;
};

// A manager without a thread whose image loader answers from a table.
class FakeLoaderManager : public CAlbumArtManager {
public:
    // Passing false leaves requests waiting until the test calls LoadRequests, so it decides when
    // each one is decoded.
    FakeLoaderManager() : CAlbumArtManager(false) {}
    // Tests change entries between loads to imitate art that was edited, added or removed.
    std::map<CSongInfo*, FakeArt> art;

protected:
    SongArtResult LoadImage(CSongInfo* song, platform::DecodedImage* out) override
    {
        // For a song that is not in the table, operator[] adds a default entry, a decoded picture
        // of 0 x 0. Songs should therefore be listed before they are loaded.
        const FakeArt& a = art[song];
        if (a.result == SongArtResult::kDecoded) {
            out->width = a.width;
            out->height = a.height;
            out->pixels.assign(size_t(a.width) * size_t(a.height), a.colour);
        }
        return a.result;
    }
};

class ReadyLog : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message != kAlbumArtReady)
            return false;
        // The message value is the song pointer itself. It is kept only for comparison, and no
        // reference is taken.
        songs.push_back(reinterpret_cast<CSongInfo*>(value));
        return true;
    }
    std::vector<CSongInfo*> songs;
};

class AlbumArtManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The receiver is registered after the bus is made, and TearDown undoes this in reverse
        // order.
        nuvio_test::CreateBusSingletons();
        RegisterForAppMessage(kAlbumArtReady, &ready);
    }
    void TearDown() override
    {
        UnregisterFromAppMessage(kAlbumArtReady, &ready);
        nuvio_test::DeleteBusSingletons();
    }
    // Gives each index its own path from a letter and a run of x: 0 is /music/A/x.mp3, 27 is
    // /music/B/xx.mp3 and 75 is /music/X/xxx.mp3.
    CLibTestSong* Song(int i)
    {
        return pool.Make(u"/music/" + std::u16string(1, char16_t(u'A' + i % 26)) + u"/" +
                         std::u16string(size_t(1 + i / 26), u'x') + u".mp3");
    }

    SongPool pool;
    ReadyLog ready;
};

TEST_F(AlbumArtManagerTest, PicturesAreCachedAtMostThreeHundredPixelsKeepingTheirProportions)
{
    FakeLoaderManager manager;
    // The longer side is cut to 300 and the other follows: 1200 x 800 becomes 300 x 200. 200 x 100
    // already fits and is not enlarged. 3000 x 2 would get a height of 0.2, which is held at 1.
    // 299 x 301 gives 299 * 300 / 301 = 298.007, so 298.
    const struct {
        int w, h, cachedW, cachedH;
    } cases[] = {
        {1200, 800, 300, 200}, {800, 1200, 200, 300}, {500, 500, 300, 300},
        {200, 100, 200, 100},  {3000, 2, 300, 1},     {299, 301, 298, 300},
    };
    for (const auto& c : cases) {
        // The position in the table serves as the song index, so each case gets a song of its own.
        CLibTestSong* song = Song(int(&c - cases));
        manager.art[song] = {SongArtResult::kDecoded, c.w, c.h, 0x336699};
        manager.Prefetch(song);
        // Up to five requests may be handled, and the return value counts the one that was
        // waiting.
        EXPECT_EQ(manager.LoadRequests(5), 1);
        int w = 0, h = 0;
        ASSERT_TRUE(manager.GetCachedSize(song, &w, &h)) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.cachedW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.cachedH) << c.w << "x" << c.h;
        EXPECT_EQ(CAlbumArtManager::GetArtState(song), CAlbumArtManager::kArtCached);
    }
    // Ready messages are posted while loading and reach the log only here, one for each of the six
    // songs.
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(ready.songs.size(), std::size(cases));
}

TEST_F(AlbumArtManagerTest, TheRingOfSeventyFiveSlotsReusesTheOldestAndChangedArtKeepsItsSlot)
{
    FakeLoaderManager manager;
    std::vector<CLibTestSong*> songs;
    // One song more than there are slots, so the last one has to push another out.
    for (int i = 0; i < 76; ++i) {
        songs.push_back(Song(i));
        manager.art[songs.back()] = {SongArtResult::kDecoded, 40, 40, 0x102030};
    }
    // Asking twice while the song waits queues it once.
    manager.Prefetch(songs[0]);
    manager.Prefetch(songs[0]);
    EXPECT_EQ(manager.GetRequestCount(), 1);
    manager.LoadRequests(10);
    // Songs are loaded one by one, so song i lands in slot i.
    for (int i = 1; i < 75; ++i) {
        manager.Prefetch(songs[size_t(i)]);
        manager.LoadRequests(1);
    }
    // After slot 74 the index wraps round to 0, the slot that was filled first.
    EXPECT_EQ(manager.GetNextIndex(), 0);
    EXPECT_EQ(manager.FindSlot(songs[0]), 0);
    EXPECT_EQ(manager.FindSlot(songs[74]), 74);
    // A cached song is not queued again.
    manager.Prefetch(songs[3]);
    EXPECT_EQ(manager.GetRequestCount(), 0);

    manager.Prefetch(songs[75]);
    manager.LoadRequests(1);
    EXPECT_EQ(manager.FindSlot(songs[75]), 0);
    // -1 means the song is no longer cached. Its slot went to song 75, and the index moved on to
    // 1.
    EXPECT_EQ(manager.FindSlot(songs[0]), -1);
    EXPECT_EQ(manager.GetNextIndex(), 1);

    // Changed art of a cached song is decoded into its own slot; the next new picture still goes to slot 1.
    manager.art[songs[40]] = {SongArtResult::kDecoded, 600, 300, 0x00FF00};
    // The manager hears this over the bus and queues the song itself; Prefetch is not needed.
    SendAppMessage(kSongArtChanged, reinterpret_cast<intptr_t>(songs[40]), nullptr);
    EXPECT_TRUE(manager.IsWaiting(songs[40]));
    manager.LoadRequests(1);
    int w = 0, h = 0;
    EXPECT_EQ(manager.FindSlot(songs[40]), 40);
    ASSERT_TRUE(manager.GetCachedSize(songs[40], &w, &h));
    // 600 x 300 scaled to 300 x 150 shows that the new picture has replaced the old one of 40 x
    // 40.
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(manager.GetNextIndex(), 1);
    // Song 0 lost its slot earlier, so it can be queued again, and it now pushes out song 1.
    manager.Prefetch(songs[0]);
    manager.LoadRequests(1);
    EXPECT_EQ(manager.FindSlot(songs[0]), 1);
    EXPECT_EQ(manager.FindSlot(songs[1]), -1);

    // A smaller cache starts empty.
    manager.SetCacheSize(3);
    EXPECT_EQ(manager.FindSlot(songs[0]), -1);
    EXPECT_EQ(manager.GetNextIndex(), 0);
}

TEST_F(AlbumArtManagerTest, AtMostCacheSizePlusOneRequestsWaitAndTheOldestAreDropped)
{
    FakeLoaderManager manager;
    manager.SetCacheSize(5);
    std::vector<CLibTestSong*> songs;
    // With a cache of 5, six requests may wait. Nine are made, so songs 0, 1 and 2 are dropped and
    // songs 3 to 8 remain.
    for (int i = 0; i < 9; ++i) {
        songs.push_back(Song(i));
        manager.Prefetch(songs.back());
    }
    EXPECT_EQ(manager.GetRequestCount(), 6);
    EXPECT_FALSE(manager.IsWaiting(songs[2]));
    EXPECT_TRUE(manager.IsWaiting(songs[3]));
    EXPECT_TRUE(manager.IsWaiting(songs[8]));
    manager.ClearRequests();
    EXPECT_EQ(manager.GetRequestCount(), 0);
    EXPECT_EQ(manager.LoadRequests(10), 0);
}

TEST_F(AlbumArtManagerTest, SongsWithoutUsableArtDrawThePlaceholderAndAreNotQueuedAgain)
{
    FakeLoaderManager manager;
    auto canvas = std::make_unique<platform::PlatformCanvas>(40, 40);
    ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    for (SongArtResult result : {SongArtResult::kNoArt, SongArtResult::kCorrupt}) {
        // The result's numeric value serves as the index, so the two rounds use different songs.
        CLibTestSong* song = Song(int(result));
        manager.art[song] = {result, 0, 0, 0};
        // DrawArt queues the song itself, without a Prefetch, and returns at once instead of
        // waiting for the picture.
        EXPECT_EQ(manager.DrawArt(song, CBigRect(0, 0, 20, 20)), CAlbumArtManager::DrawResult::kPending);
        manager.LoadRequests(1);
        EXPECT_EQ(CAlbumArtManager::GetArtState(song), CAlbumArtManager::kArtNone);
        // The song now carries kArtNone, which keeps this second draw from queueing it again.
        // Otherwise each repaint would decode the same unusable art.
        EXPECT_EQ(manager.DrawArt(song, CBigRect(0, 0, 20, 20)), CAlbumArtManager::DrawResult::kNoArt);
        EXPECT_EQ(manager.GetRequestCount(), 0);
        gMessageDispatcher->DeliverPosted();
        ASSERT_FALSE(ready.songs.empty());
        // The message is posted for failed art too. Only the last entry is checked, because the
        // second round also delivers the message left over from the first round's reload.
        EXPECT_EQ(ready.songs.back(), song);

        // Art added later: the song is decoded again and drawn.
        manager.art[song] = {SongArtResult::kDecoded, 10, 10, 0xABCDEF};
        // This message is what gets a song out of kArtNone; drawing alone would not.
        SendAppMessage(kSongArtChanged, reinterpret_cast<intptr_t>(song), nullptr);
        manager.LoadRequests(1);
        EXPECT_EQ(manager.DrawArt(song, CBigRect(0, 0, 20, 20)), CAlbumArtManager::DrawResult::kDrawn);
        // The 10 x 10 picture is square, so it fills the whole 20 x 20 cell, and (10, 10) lies in
        // its middle.
        EXPECT_EQ(canvas->GetPixel(10, 10) & 0xFFFFFF, 0xABCDEFu);
    }
    CAlbumArtManager::DrawPlaceholder(CBigRect(0, 0, 40, 40));
    EXPECT_EQ(canvas->GetPixel(1, 1) & 0xFFFFFF, 0x1C1C1Cu);
    EXPECT_NE(canvas->GetPixel(20, 10) & 0xFFFFFF, 0x1C1C1Cu);  // the record
    ShutdownPlatformLayer();
}

TEST_F(AlbumArtManagerTest, PicturesAreDrawnCentredOnBlackOrStretchedWhenSquare)
{
    FakeLoaderManager manager;
    auto canvas = std::make_unique<platform::PlatformCanvas>(120, 80);
    ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    CLibTestSong* wide = Song(0);
    CLibTestSong* tall = Song(1);
    CLibTestSong* square = Song(2);
    manager.art[wide] = {SongArtResult::kDecoded, 1200, 800, 0xFF0000};
    manager.art[tall] = {SongArtResult::kDecoded, 200, 400, 0x00FF00};
    manager.art[square] = {SongArtResult::kDecoded, 64, 64, 0x0000FF};
    for (CLibTestSong* song : {wide, tall, square})
        manager.Prefetch(song);
    manager.LoadRequests(3);
    auto at = [&](int x, int y) { return canvas->GetPixel(x, y) & 0xFFFFFF; };
    const uint32_t background = 0x777777;
    // A grey that no picture and no black bar uses, so a pixel still showing it was not touched.
    canvas->FillRect(canvas->Bounds(), background);

    // 300 x 200 into a 40 x 40 cell at (10, 10): 40 x 26 from row 17; black above and below.
    EXPECT_EQ(manager.DrawArt(wide, CBigRect(10, 10, 50, 50)), CAlbumArtManager::DrawResult::kDrawn);
    // The height is 40 * 200 / 300 = 26.7, cut to 26. The 14 spare rows are split 7 and 7, so the
    // picture covers rows 17 to 42, with black at 16 and 43. Column 9 is outside the cell and must
    // stay grey.
    EXPECT_EQ(at(30, 16), 0u);
    EXPECT_EQ(at(30, 17), 0xFF0000u);
    EXPECT_EQ(at(10, 42), 0xFF0000u);
    EXPECT_EQ(at(30, 43), 0u);
    EXPECT_EQ(at(9, 30), background);
    // 150 x 300 into a 40 x 40 cell at (60, 10): 20 x 40 from column 70.
    manager.DrawArt(tall, CBigRect(60, 10, 100, 50));
    // The width is 40 * 150 / 300 = 20, and the 20 spare columns are split 10 and 10, so the
    // picture covers columns 70 to 89.
    EXPECT_EQ(at(69, 30), 0u);
    EXPECT_EQ(at(70, 30), 0x00FF00u);
    EXPECT_EQ(at(89, 30), 0x00FF00u);
    EXPECT_EQ(at(90, 30), 0u);
    // A square picture is stretched to a cell of any shape.
    manager.DrawArt(square, CBigRect(0, 60, 120, 70));
    EXPECT_EQ(at(0, 60), 0x0000FFu);
    EXPECT_EQ(at(119, 69), 0x0000FFu);
    // The right and bottom edges of a cell are not part of it, so row 70 keeps the background.
    EXPECT_EQ(at(60, 70), background);
    // A wide picture in a cell wider still stays inside the cell.
    canvas->FillRect(canvas->Bounds(), background);
    // Here the height is the limit: 20 rows allow a width of 20 * 300 / 200 = 30, centred at
    // columns 45 to 74. Fitting to the width instead would need 80 rows and spill out of the cell.
    manager.DrawArt(wide, CBigRect(0, 0, 120, 20));
    EXPECT_EQ(at(60, 0), 0xFF0000u);
    EXPECT_EQ(at(60, 19), 0xFF0000u);
    EXPECT_EQ(at(60, 20), background);
    EXPECT_EQ(at(2, 10), 0u);
    ShutdownPlatformLayer();
}

// Resample is static and uses no bus or canvas, so this test needs no fixture.
TEST(AlbumArtResampleTest, ShrinkingAveragesTheCoveredPixels)
{
    platform::DecodedImage stripes;
    stripes.width = 4;
    stripes.height = 2;
    stripes.pixels = {0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF};
    // Each result pixel covers a 2 x 2 block with two red and two blue pixels. The average of 255
    // and 0 is 127.5, and the expected 0x80 is 128, so the result has to be rounded, not cut.
    const platform::DecodedImage half = CAlbumArtManager::Resample(stripes, 2, 1);
    ASSERT_EQ(half.pixels.size(), 2u);
    EXPECT_EQ(half.pixels[0], 0x800080u);
    EXPECT_EQ(half.pixels[1], 0x800080u);
    // Growing repeats pixels without blending. Each source pixel becomes a 2 x 2 block, so indexes
    // 0 and 1 are red, 2 is blue, and 31, the last column of the last row, is blue.
    const platform::DecodedImage grown = CAlbumArtManager::Resample(stripes, 8, 4);
    ASSERT_EQ(grown.pixels.size(), 32u);
    EXPECT_EQ(grown.pixels[0], 0xFF0000u);
    EXPECT_EQ(grown.pixels[2], 0x0000FFu);
    EXPECT_EQ(grown.pixels[31], 0x0000FFu);
}

// Real files: pictures made by ImageMagick, tagged into a short MP3 with python3-mutagen.
class AlbumArtFilesTest : public AlbumArtManagerTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run even when the test is then skipped, because TearDown still
        // runs and takes the bus down.
        AlbumArtManagerTest::SetUp();
        if (std::system("test -x /usr/bin/convert && command -v ffmpeg >/dev/null 2>&1 && "
                        "/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ImageMagick, ffmpeg and python3-mutagen are needed";
    }
    TempFolder folder;
};

// Makes one MP3 of silence and copies it once per picture. In the Exif case the JFIF segment ends
// at 4 plus its stored length, which counts its own two bytes. The new segment has a 20-byte
// payload and so stores 22. The truncated case keeps the first 60 bytes of a JPEG, the damaged PNG
// has bytes 40 to 59 overwritten, the garbage is a JPEG start followed by zeros, and none.mp3 has
// no tag at all.
constexpr const char* kTagScript = R"(
import subprocess, sys
from mutagen.id3 import ID3, APIC
folder = sys.argv[1]
def run(*args):
    subprocess.run(args, check=True)
run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-t', '0.2',
    '-c:a', 'libmp3lame', folder + '/silence.mp3')
run('/usr/bin/convert', '-size', '1200x800', 'xc:#1EA0DC', folder + '/jfif.jpg')
run('/usr/bin/convert', '-size', '500x500', 'xc:#FF7F00', 'PNG24:' + folder + '/square.png')
run('/usr/bin/convert', '-size', '90x40', 'xc:#20C040', folder + '/small.jpg')
jfif = open(folder + '/jfif.jpg', 'rb').read()
png = open(folder + '/square.png', 'rb').read()
small = open(folder + '/small.jpg', 'rb').read()
assert jfif[2:4] == b'\xff\xe0'
# An Exif JPEG: the JFIF APP0 segment replaced by an APP1 Exif segment with an empty TIFF directory.
app0 = 4 + int.from_bytes(jfif[4:6], 'big')
exif_payload = b'Exif\0\0' + b'MM\0\x2a\0\0\0\x08' + b'\0\0' + b'\0\0\0\0'
exif = jfif[:2] + b'\xff\xe1' + (len(exif_payload) + 2).to_bytes(2, 'big') + exif_payload + jfif[app0:]
damaged_png = bytearray(png)
damaged_png[40:60] = b'\xAA' * 20
pictures = {
    'jfif': (jfif, 'image/jpeg'),
    'exif': (exif, 'image/jpg'),
    'png': (png, 'image/png'),
    'small': (small, 'image/jpeg'),
    'truncated': (small[:60], 'image/jpeg'),
    'damagedpng': (bytes(damaged_png), 'image/png'),
    'garbage': (b'\xff\xd8\xff' + b'\x00' * 200, 'image/jpeg'),
}
silence = open(folder + '/silence.mp3', 'rb').read()
for name, (data, mime) in pictures.items():
    path = folder + '/' + name + '.mp3'
    open(path, 'wb').write(silence)
    tag = ID3()
    tag.add(APIC(encoding=0, mime=mime, type=3, desc='', data=data))
    tag.save(path)
open(folder + '/none.mp3', 'wb').write(silence)
)";

TEST_F(AlbumArtFilesTest, JpegAndPngArtIsDecodedOnTheWorkerAndDamagedArtGetsThePlaceholder)
{
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python opens it.
    std::ofstream(folder / "tag.py") << kTagScript;
    // The script stops with an error when a tool fails, so a non-zero status means that the songs
    // may not exist.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (folder / "tag.py") + "' '" + folder.Path() + "'").c_str()), 0);

    const struct {
        const char* name;
        bool art;
        int width, height;
        uint32_t colour;
    } cases[] = {
        {"jfif", true, 300, 200, 0x1EA0DC}, {"exif", true, 300, 200, 0x1EA0DC}, {"png", true, 300, 300, 0xFF7F00},
        {"small", true, 90, 40, 0x20C040},  {"truncated", false, 0, 0, 0},      {"damagedpng", false, 0, 0, 0},
        {"garbage", false, 0, 0, 0},        {"none", false, 0, 0, 0},
    };
    std::vector<CMp3Info*> songs;
    for (const auto& c : cases) {
        const std::string path = folder / (std::string(c.name) + ".mp3");
        // Each byte becomes one UTF-16 unit, which is correct for ASCII paths.
        const std::u16string wide(path.begin(), path.end());
        auto* song = new CMp3Info(0, wide.c_str(), false);
        // The test keeps its own reference to each song, and gives it up only after the block
        // below has destroyed the manager and its thread.
        song->AddRef();
        song->ReadInfo();
        songs.push_back(song);
    }
    {
        // The default constructor is used, so a thread of the manager's own does the decoding
        // while this one waits.
        CAlbumArtManager manager;
        auto canvas = std::make_unique<platform::PlatformCanvas>(64, 64);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        for (CMp3Info* song : songs)
            EXPECT_EQ(manager.DrawArt(song, CBigRect(0, 0, 64, 64)), CAlbumArtManager::DrawResult::kPending);
        // A monotonic clock, so a change of the system time cannot stretch or shorten the wait. If
        // time runs out, the checks below fail instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto settled = [&] {
            for (CMp3Info* song : songs)
                if (CAlbumArtManager::GetArtState(song) == CAlbumArtManager::kArtUnknown)
                    return false;
            return true;
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gMessageDispatcher->DeliverPosted();
        for (size_t i = 0; i < songs.size(); ++i) {
            const auto& c = cases[i];
            int w = 0, h = 0;
            // The return value says whether the song has a cached picture, so damaged and missing
            // art must give false.
            EXPECT_EQ(manager.GetCachedSize(songs[i], &w, &h), c.art) << c.name;
            EXPECT_EQ(CAlbumArtManager::GetArtState(songs[i]),
                      c.art ? CAlbumArtManager::kArtCached : CAlbumArtManager::kArtNone)
                << c.name;
            canvas->FillRect(canvas->Bounds(), 0x777777);
            const auto drawn = manager.DrawArt(songs[i], CBigRect(0, 0, 64, 64));
            if (!c.art) {
                EXPECT_EQ(drawn, CAlbumArtManager::DrawResult::kNoArt) << c.name;
                continue;
            }
            EXPECT_EQ(w, c.width) << c.name;
            EXPECT_EQ(h, c.height) << c.name;
            EXPECT_EQ(drawn, CAlbumArtManager::DrawResult::kDrawn) << c.name;
            // The middle pixel belongs to the picture in each shape used here. Even the 90 x 40
            // one is drawn 28 rows high in this cell, covering rows 18 to 45.
            const uint32_t p = canvas->GetPixel(32, 32);
            // JPEG is lossy, so each channel may be a few shades away from the colour the picture
            // was made with.
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(int((p >> shift) & 0xFF), int((c.colour >> shift) & 0xFF), 6) << c.name;
        }
        EXPECT_EQ(manager.GetRequestCount(), 0);
        ShutdownPlatformLayer();
    }
    for (CMp3Info* song : songs)
        song->Release();
}

// Pictures that are not stored as they are: in an unsynchronised ID3v2.3 tag (its JPEG bytes hold FF
// E0, so zero bytes were inserted) and in an Ogg picture comment (base64 of a FLAC picture
// block), both made here with ffmpeg and python3-mutagen.
constexpr const char* kEncodedArtScript = R"(
import base64, subprocess, sys
from mutagen.flac import Picture
from mutagen.oggvorbis import OggVorbis
folder = sys.argv[1]
def run(*args):
    subprocess.run(args, check=True)
run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x1EA0DC:s=40x30', '-frames:v', '1', folder + '/a.jpg')
run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xFF7F00:s=24x24', '-frames:v', '1', folder + '/a.png')
run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-t', '0.2',
    '-c:a', 'libmp3lame', folder + '/silence.mp3')
run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-t', '0.2',
    '-c:a', 'libvorbis', folder + '/art.ogg')
jpeg = open(folder + '/a.jpg', 'rb').read()
assert b'\xff\xe0' in jpeg
def unsync(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)
body = b'\x00image/jpeg\x00\x03\x00' + jpeg
frames = b'APIC' + len(body).to_bytes(4, 'big') + b'\x00\x00' + body
frames = unsync(frames) + b'\x00' * 32
size = bytes([(len(frames) >> s) & 0x7F for s in (21, 14, 7, 0)])
open(folder + '/unsync.mp3', 'wb').write(b'ID3\x03\x00\x80' + size + frames + open(folder + '/silence.mp3', 'rb').read())
ogg = OggVorbis(folder + '/art.ogg')
pictures = []
for kind, path, mime in ((4, '/a.jpg', 'image/jpeg'), (3, '/a.png', 'image/png')):
    p = Picture()
    p.type, p.mime, p.data, p.width, p.height = kind, mime, open(folder + path, 'rb').read(), 1, 1
    pictures.append(base64.b64encode(p.write()).decode('ascii'))
ogg['metadata_block_picture'] = pictures
ogg.save()
)";

// In the MP3, a zero is put after each FF that is followed by E0 or more, by zero or by the end,
// so FF E0 is stored as FF 00 E0. The frame length was taken before this and the tag size after
// it, so the reader has to remove the zeros before it applies the frame length. In the Ogg file
// the back cover comes first and the front cover second, so the picture has to be chosen by its
// type, not by its position.
TEST_F(AlbumArtFilesTest, UnsynchronisedAndOggPicturesAreDecoded)
{
    std::ofstream(folder / "encoded.py") << kEncodedArtScript;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (folder / "encoded.py") + "' '" + folder.Path() + "'").c_str()), 0);
    const std::string mp3 = folder / "unsync.mp3", ogg = folder / "art.ogg";
    CMp3Info* tagged = new CMp3Info(0, std::u16string(mp3.begin(), mp3.end()).c_str(), false);
    COggVorbisInfo* commented = new COggVorbisInfo(0, std::u16string(ogg.begin(), ogg.end()).c_str(), false);
    // The Ogg picture blocks claim a size of 1 x 1, so 24 x 24 can come only from decoding the PNG
    // itself. Type 3 is the front cover in both formats.
    const struct {
        CSongInfo* song;
        int width, height, type;
    } cases[] = {{tagged, 40, 30, 3}, {commented, 24, 24, 3}};  // the Ogg front cover is the PNG
    for (const auto& c : cases) {
        // Taken before the song is used and given back at the end of the round. The checks are
        // EXPECT, so a failure does not skip the Release.
        c.song->AddRef();
        c.song->ReadInfo();
        platform::DecodedImage image;
        // Calls the loader on this thread without a manager, so the sizes are those of the stored
        // pictures and nothing is cached.
        EXPECT_EQ(LoadSongArt(c.song, &image), SongArtResult::kDecoded);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(c.song->GetArtPictureType(), c.type);
        c.song->Release();
    }
}

}  // namespace
