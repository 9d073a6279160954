// Album art: the picture found in an MP3's ID3 tag or an MP4's cover item, decoded into the image
// manager's bitmap; the rules for which data is tried (PNG by its signature whatever the MIME type,
// JPEG by the ID3 MIME type, JFIF and Exif JPEG alike for MP4 covers), broken pictures, decoding once per song
// change, and the deck's display following its deck. Tags are written by python3-mutagen.

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck_screens_test_support.h"
#include "formats/mp3_info.h"
#include "formats/qt_info.h"
#include "screens/deck/gui_image_manager.h"

#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a picture of one colour, (30, 160, 220) or 0x1EA0DC, so that a test can tell it from the
// PNG by a single pixel. The flag chooses between a JFIF header and an Exif marker.
Bytes MakeJPEG(int width, int height, bool jfif)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_compress, which already reports its
    // failures through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself and enlarges it as needed; pointer and size are final
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // jpeg_set_defaults chooses this flag from the colour space, so it can only be overridden
    // afterwards.
    info.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (!jfif) {
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0};
        // Extra markers are allowed only between jpeg_start_compress and the first scanline. This
        // one holds just the Exif identifier, with no camera data after it.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // All rows are alike, so one row of three bytes per pixel is written again for each line.
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[size_t(3 * x)] = 30;
        row[size_t(3 * x + 1)] = 160;
        row[size_t(3 * x + 2)] = 220;
    }
    for (int y = 0; y < height; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    // jpeg_destroy_compress does not release the memory destination's buffer. It came from malloc,
    // so it is freed here once its bytes are copied.
    free(buffer);
    return out;
}

// Encodes a solid orange picture in memory. PNG is lossless, so its red channel is exactly 0xFF
// after decoding.
Bytes MakePNG(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1.0, 0.5, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    Bytes out;
    // Cairo hands over the file in pieces, and the callback appends each one to the vector passed
    // as the closure.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* o = static_cast<Bytes*>(closure);
            o->insert(o->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(surface);
    return out;
}

// Gives each test a scratch folder and the means to put real tagged songs in it. Needs ffmpeg to
// encode the silence and mutagen to write the tags, and skips the test without them.
class AlbumArtTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0 ||
            std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffmpeg and python3-mutagen are needed";
        // The process id in the name keeps test programs running at the same time out of each
        // other's files.
        folder = std::filesystem::temp_directory_path() / ("nuvio_art_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        GuiTest::TearDown();
    }
    // An MP3 (or M4A) of a short silence whose tag holds `picture` with `mime`.
    std::string Tagged(const std::string& name, const Bytes& picture, const std::string& mime)
    {
        const std::string path = (folder / name).string();
        const std::string picturePath = path + ".pic";
        std::ofstream(picturePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
        // The last four characters choose the container: "exif.m4a" takes the MP4 branch and
        // "exif.mp3" the ID3 one.
        const bool mp4 = name.size() > 4 && name.substr(name.size() - 4) == ".m4a";
        const std::string encode = "ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.5 " +
                                   std::string(mp4 ? "-c:a aac " : "-c:a libmp3lame ") + "'" + path + "'";
        // gtest's ASSERT macros need a function returning void, so a failed command is recorded
        // here and the function carries on.
        EXPECT_EQ(std::system(encode.c_str()), 0);
        // The scripts read the song, the picture and the MIME type as arguments 1 to 3. Only the
        // ID3 script uses the MIME type; an MP4 cover is always marked as JPEG, whatever its bytes
        // are.
        const std::string script =
            mp4 ? "from mutagen.mp4 import MP4, MP4Cover\nf = MP4(sys.argv[1])\nf['covr'] = "
                  "[MP4Cover(open(sys.argv[2], 'rb').read(), MP4Cover.FORMAT_JPEG)]\nf.save()\n"
                : "from mutagen.id3 import ID3, APIC\nf = ID3()\nf.add(APIC(encoding=0, mime=sys.argv[3], type=3, "
                  "desc='', data=open(sys.argv[2], 'rb').read()))\nf.save(sys.argv[1])\n";
        const std::string scriptPath = path + ".py";
        std::ofstream(scriptPath) << "import sys\n" << script;
        const std::string tag =
            "/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + picturePath + "' '" + mime + "'";
        EXPECT_EQ(std::system(tag.c_str()), 0);
        return path;
    }
    template <typename Song>
    Song* Open(const std::string& path)
    {
        // Each byte becomes one UTF-16 unit, which is right for ASCII paths.
        const std::u16string wide(path.begin(), path.end());
        auto* song = new Song(0, wide.c_str(), false);
        // Takes a reference for the caller, which each test gives back with Release.
        song->AddRef();
        song->ReadInfo();
        return song;
    }

    std::filesystem::path folder;
};

TEST_F(AlbumArtTest, Id3PicturesDecodeByPngSignatureOrJpegMimeType)
{
    // Two cases set the MIME type against the data: a PNG marked as JPEG is still shown because of
    // its signature, while a JPEG marked as PNG matches neither rule and is refused. "IMAGE/JPG"
    // checks that capitals and the short form are accepted.
    struct Case {
        const char* name;
        Bytes picture;
        const char* mime;
        bool shown;
        int width;
    } cases[] = {
        {"jfif.mp3", MakeJPEG(20, 10, true), "image/jpeg", true, 20},
        {"exif.mp3", MakeJPEG(12, 6, false), "IMAGE/JPG", true, 12},
        {"png-as-jpeg.mp3", MakePNG(9, 7), "image/jpeg", true, 9},
        {"jpeg-as-png.mp3", MakeJPEG(20, 10, true), "image/png", false, 0},
        {"gif.mp3", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "image/gif", false, 0},
    };
    for (const Case& c : cases) {
        CMp3Info* song = Open<CMp3Info>(Tagged(c.name, c.picture, c.mime));
        CGUIImageManager manager;
        EXPECT_EQ(manager.LoadSongPicture(song), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(manager.GetImageWidth(), c.width) << c.name;
            ASSERT_NE(manager.GetBitmap(), nullptr);
            const uint32_t p = manager.GetBitmap()->GetPixels()[0] & 0xFFFFFF;
            // A PNG begins with the byte 0x89, so the first byte tells which of the two solid
            // colours to expect.
            const uint32_t wanted = c.picture[0] == 0x89 ? 0xFF7F00u : 0x1EA0DCu;
            // JPEG is lossy and the PNG's half green may round either way, so each channel may be
            // off by up to 6.
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(int((p >> shift) & 0xFF), int((wanted >> shift) & 0xFF), 6) << c.name;
        }
        // This holds for the refused pictures too: data of a kind that is not tried counts as no
        // picture, not as a broken one.
        EXPECT_FALSE(manager.IsCorrupt());
        song->Release();
    }
}

TEST_F(AlbumArtTest, ABrokenJpegIsCorruptAndMp4CoversMustBeJfif)
{
    Bytes broken = MakeJPEG(16, 16, true);
    // 40 bytes keep the start marker and the JFIF header, 20 bytes together, and end inside the
    // first quantisation table. The data is recognised as a JPEG but cannot be decoded.
    broken.resize(40);
    CMp3Info* song = Open<CMp3Info>(Tagged("broken.mp3", broken, "image/jpeg"));
    CGUIImageManager manager;
    EXPECT_FALSE(manager.LoadSongPicture(song));
    EXPECT_TRUE(manager.IsCorrupt());
    // A broken picture still leaves a bitmap to draw, 64 pixels wide and so not the 16 of the
    // picture itself.
    EXPECT_EQ(manager.GetBitmap()->GetWidth(), 64);
    song->Release();

    // An MP4 cover is known as a JPEG by its first bytes: an Exif JPEG (from a camera or a phone) is
    // one as much as a JFIF file.
    for (bool jfif : {true, false}) {
        SCOPED_TRACE(jfif ? "JFIF" : "Exif");
        // The MIME type is left empty, since the MP4 script does not use it.
        CQtInfo* m4a = Open<CQtInfo>(Tagged(jfif ? "jfif.m4a" : "exif.m4a", MakeJPEG(14, 8, jfif), ""));
        CGUIImageManager cover;
        EXPECT_TRUE(cover.LoadSongPicture(m4a));
        EXPECT_EQ(cover.GetImageWidth(), 14);
        m4a->Release();
    }
}

// An MP4 whose data lives in the sidecar (a file the program may not rewrite) keeps a dropped picture
// beside the sidecar: with no cover item of its own, that picture is shown.
TEST_F(AlbumArtTest, AnMp4WithoutACoverShowsThePictureBesideItsSidecar)
{
    const std::string path = (folder / "plain.m4a").string();
    ASSERT_EQ(
        std::system(("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.5 -c:a aac '" + path + "'")
                        .c_str()),
        0);
    // The GIF exists but is of a kind that is not shown. "gone.jpg" has no bytes, so it is never
    // written and its path leads to no file.
    struct Case {
        const char* name;
        Bytes picture;
        bool shown;
        int width;
    } cases[] = {
        {"plain.jpg", MakeJPEG(18, 9, true), true, 18},
        {"plain.png", MakePNG(11, 5), true, 11},
        {"plain.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, false, 0},
        {"gone.jpg", Bytes{}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string art = (folder / c.name).string();
        if (!c.picture.empty())
            std::ofstream(art, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.picture.data()), std::streamsize(c.picture.size()));
        // The song is opened anew for each case, so a picture path from the case before cannot
        // carry over.
        CQtInfo* m4a = Open<CQtInfo>(path);
        const std::u16string wide(art.begin(), art.end());
        char16_t* held = new char16_t[wide.size() + 1];
        // The extra element copies the terminating null along with the path.
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, held);
        // The array comes from new[] and is handed to the song; the test does not delete it
        // afterwards.
        m4a->SetSidecarArtPath(held);
        CGUIImageManager manager;
        EXPECT_EQ(manager.LoadSongPicture(m4a), c.shown);
        EXPECT_EQ(manager.GetImageWidth(), c.width);
        EXPECT_FALSE(manager.IsCorrupt());
        m4a->Release();
    }
}

TEST_F(AlbumArtTest, PicturesAreDecodedOncePerSongChangeAndTheDeckDisplayFollowsItsDeck)
{
    CMp3Info* song = Open<CMp3Info>(Tagged("one.mp3", MakeJPEG(20, 10, true), "image/jpeg"));
    CGUIImageManager manager;
    // The message carries the song as an integer and decodes nothing that the test counts yet;
    // ReloadIfPending does that.
    SendAppMessage(kChangeImage, reinterpret_cast<intptr_t>(song), nullptr);
    manager.ReloadIfPending();
    // Nothing is pending any more, so the second call must leave the count at 1.
    manager.ReloadIfPending();
    EXPECT_EQ(manager.GetDecodeCount(), 1);
    // Naming the song already shown is no change and costs no new decoding.
    SendAppMessage(kChangeImage, reinterpret_cast<intptr_t>(song), nullptr);
    manager.ReloadIfPending();
    EXPECT_EQ(manager.GetDecodeCount(), 1);
    // The song is the same but its art is said to be new, so this time the picture is decoded
    // again and the count goes to 2.
    SendAppMessage(kSongArtChanged, reinterpret_cast<intptr_t>(song), nullptr);
    manager.ReloadIfPending();
    EXPECT_EQ(manager.GetDecodeCount(), 2);
    EXPECT_FALSE(manager.HasNoArt());

    // The deck display ignores the library's picture changes and follows only its own deck.
    CGUIDeckAlbumArtDisplay deck(2, std::array<const char16_t*, 2>{u"deck_id", u"rect"}.data(),
                                 std::array<const char16_t*, 2>{u"1", u"0,0,64,64"}.data());
    SendAppMessage(kChangeImage, reinterpret_cast<intptr_t>(song), nullptr);
    EXPECT_EQ(deck.GetSong(), nullptr);
    // The message names deck 0 while the display was made with deck_id 1, so it must not react.
    SendAppMessage(kChangedSongDeck, 0, nullptr);
    EXPECT_EQ(deck.GetSong(), nullptr);

    // The picture drawn into a deck's square, framed.
    platform::PlatformCanvas canvas(80, 50);
    // The drawing calls below go to this canvas, so it has to outlive the layer, which is shut
    // down before the test ends.
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    FillRectWithColour(CBigRect(0, 0, 80, 50), 0x101114);
    manager.SetBounds(5, 5, 72, 40);
    BeginWindowDrawing();
    manager.Draw();
    EndWindowDrawing();
    std::string actual;
    // A difference of up to 10, as the helper measures it, is accepted; a larger one prints what
    // the helper stored in actual.
    EXPECT_LE(CompareWithGolden(canvas, "album_art.png", &actual), 10) << actual;
    ShutdownPlatformLayer();
    song->Release();
}

// A player manager whose deck 1 holds one song.
struct DeckWithSong : OneDecoderDeck {
    // Any index but 1 gives null, so a display asking for the wrong deck would find no song.
    CSongInfo* GetSongInfo(int index) override { return index == 1 ? song : nullptr; }
    // A plain pointer without a reference of its own: the test keeps the song alive for as long as
    // the deck holds it.
    CSongInfo* song = nullptr;
};

// Art dropped onto the song on a deck is written into its tag, and the tag writer posts
// kSongArtChanged: the deck shows the new picture at once; a change to another song's art leaves the
// deck's picture alone.
TEST_F(AlbumArtTest, TheDeckShowsNewArtOfItsSongAtOnce)
{
    // The pictures are of one colour, so the first pixel stands for the whole. The mask leaves out
    // the top byte.
    const auto firstPixel = [](CGUIImageManager& m) { return m.GetBitmap()->GetPixels()[0] & 0xFFFFFF; };
    CMp3Info* song = Open<CMp3Info>(Tagged("loaded.mp3", MakeJPEG(8, 8, true), "image/jpeg"));
    CMp3Info* other = Open<CMp3Info>(Tagged("other.mp3", MakeJPEG(8, 8, true), "image/jpeg"));
    DeckWithSong players;
    players.song = song;
    CGUIDeckAlbumArtDisplay deck(2, std::array<const char16_t*, 2>{u"deck_id", u"rect"}.data(),
                                 std::array<const char16_t*, 2>{u"1", u"0,0,64,64"}.data());
    // Set before the message is sent, because the message names only the deck and the song has to
    // come from the player manager.
    deck.SetVirtualPlayerManager(&players);
    SendAppMessage(kChangedSongDeck, 1, nullptr);
    deck.ReloadIfPending();
    ASSERT_EQ(deck.GetSong(), song);
    ASSERT_EQ(deck.GetDecodeCount(), 1);
    const uint32_t before = firstPixel(deck);

    // A posted message waits until DeliverFrame, so the reload has to come after that call to see
    // its effect.
    PostAppMessageHolding(kSongArtChanged, reinterpret_cast<intptr_t>(other), other, other);
    DeliverFrame();
    deck.ReloadIfPending();
    EXPECT_EQ(deck.GetSong(), song) << "another song's new art is not the deck's";
    EXPECT_EQ(deck.GetDecodeCount(), 1);

    // Encodes the same file again, now with an orange PNG in its tag. The song object stays open
    // and is not told the new bytes, so the deck can only get them by reading the file again.
    Tagged("loaded.mp3", MakePNG(8, 8), "image/png");
    PostAppMessageHolding(kSongArtChanged, reinterpret_cast<intptr_t>(song), song, song);
    DeliverFrame();
    deck.ReloadIfPending();
    EXPECT_EQ(deck.GetSong(), song);
    EXPECT_EQ(deck.GetDecodeCount(), 2);
    EXPECT_FALSE(deck.HasNoArt());
    EXPECT_NE(firstPixel(deck), before);
    // Shifting by 16 leaves the red channel: 0xFF in the new picture, against about 0x1E in the
    // old one.
    EXPECT_EQ(firstPixel(deck) >> 16, 0xFFu) << "the new (orange) picture";
    other->Release();
    song->Release();
}

}  // namespace
