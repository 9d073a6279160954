// The MP4 atom tree, its items, the metadata manager with its reserve, the program's data atom and the
// file rewrites: against ffmpeg-made files tagged by mutagen (other readers must still read the file
// and its tags, and the decoded audio must stay identical) and against small hand-built trees.
#include "formats/mp4_metadata_manager.h"
#include "metadata/tag_writer.h"
#include "tests/formats/mp4_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace QTVDR;
using namespace mp4_test;

namespace {

// ---- hand-built files

std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& body, bool wide = false)
{
    std::vector<uint8_t> out;
    if (wide) {
        out = Be32(1);
        out.insert(out.end(), type, type + 4);
        uint64_t size = body.size() + 16;
        auto hi = Be32(uint32_t(size >> 32)), lo = Be32(uint32_t(size));
        out.insert(out.end(), hi.begin(), hi.end());
        out.insert(out.end(), lo.begin(), lo.end());
    } else {
        out = Be32(uint32_t(body.size() + 8));
        out.insert(out.end(), type, type + 4);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Ftyp() { return Box("ftyp", {'M', '4', 'A', ' ', 0, 0, 2, 0, 'M', '4', 'A', ' '}); }

// A chunk-offset table ("stco" or "co64") with entries `offsets`.
std::vector<uint8_t> Table(const char* type, const std::vector<uint64_t>& offsets)
{
    std::vector<uint8_t> body = Cat({Be32(0), Be32(uint32_t(offsets.size()))});
    for (uint64_t o : offsets) {
        if (type[2] == '6')
            body = Cat({body, Be32(uint32_t(o >> 32))});
        body = Cat({body, Be32(uint32_t(o))});
    }
    return Box(type, body);
}

struct Built {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> offsets;  // where the table points
};

// ftyp, moov (one track whose table points at three chunks of mdat; the 64-bit size form for "moov"
// when `wide`), [a foreign atom before mdat], mdat of 3 x 100 distinct bytes.
Built BuildMovie(const char* tableType, bool wide, const std::vector<uint8_t>& beforeMdat = {})
{
    std::vector<uint8_t> media(300);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = uint8_t(i * 7 + 1);
    Built built;
    for (int pass = 0; pass < 2; ++pass) {
        auto stbl =
            Box("stbl", Table(tableType, built.offsets.empty() ? std::vector<uint64_t>{0, 0, 0} : built.offsets));
        auto moov =
            Box("moov", Cat({Box("mvhd", std::vector<uint8_t>(100, 0)), Box("trak", Box("mdia", Box("minf", stbl)))}),
                wide);
        auto head = Cat({Ftyp(), moov, beforeMdat});
        uint64_t mdatData = head.size() + 8;
        built.offsets = {mdatData, mdatData + 100, mdatData + 200};
        built.bytes = Cat({head, Box("mdat", media)});
    }
    return built;
}

// The chunks the table of the file at `path` points to, 100 bytes each.
std::vector<uint8_t> ChunksOf(const std::string& path)
{
    CQtMetaDataManager manager;
    std::vector<uint8_t> out;
    if (!manager.Open(path.c_str()))
        return out;
    CQtAtom* table = manager.FindTopLevelAtom(FourCC("stco"));
    if (!table)
        table = manager.FindTopLevelAtom(FourCC("co64"));
    auto* chunks = static_cast<CQtChunkOffsetDataAtom*>(table);
    if (!chunks || !chunks->LoadTable(manager.GetFile()))
        return out;
    for (uint64_t offset : chunks->GetOffsets()) {
        std::vector<uint8_t> chunk(100);
        if (!manager.GetFile().ReadAt(offset, chunk.data(), chunk.size()))
            return {};
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

QtAtomPayload Payload(const char* type, const std::string& body)
{
    return {FourCC(type), std::vector<uint8_t>(body.begin(), body.end())};
}

std::string SubAtom(CQtMetaDataManager& manager, const char* type)
{
    std::vector<uint8_t> bytes;
    if (!manager.ReadSubAtom(FourCC(type), bytes))
        return "<none>";
    return std::string(bytes.begin(), bytes.end());
}

class Mp4Files : public ::testing::Test {
protected:
    // Fixture `name` made for this test, which may change it.
    std::string Copy(const std::string& name)
    {
        std::string path = m_folder / (name + ".m4a");
        for (const Fixture& f : kFixtures)
            if (name == f.name) {
                EXPECT_TRUE(MakeFixture(f, path)) << name;
            }
        return path;
    }

    TempFolder m_folder;
};

}  // namespace

TEST_F(Mp4Files, UnchangedTreeIsWrittenBackByteForByte)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string path = Copy(f.name);
        std::vector<uint8_t> before = ReadFile(path);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(path.c_str()));
        EXPECT_TRUE(manager.IsMP4());
        EXPECT_TRUE(manager.SizesFit());
        EXPECT_NE(manager.FindTopLevelAtom(FourCC("stco")), nullptr);
        EXPECT_FALSE(manager.HasPendingRewrite());
        ASSERT_TRUE(manager.RewriteMovie());
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(wave_test::Shell("test -e " + tag_files::TemporaryPathFor(path)));
    }
}

// A song that is a symbolic link: the rewrite goes to its target beside which the copy is made, the
// link stays, and a copy a killed write left there is cleared by the next open.
TEST_F(Mp4Files, ARewriteThroughALinkKeepsTheLinkAndClearsAStaleCopy)
{
    std::string path = Copy("aac_start");
    std::string link = m_folder / "link.m4a";
    ASSERT_TRUE(Shell("ln -s " + path + " " + link));
    const std::string stale = tag_files::TemporaryPathFor(path);
    ASSERT_TRUE(Shell("head -c 1000 /dev/zero > " + stale));
    {
        // A copy written a moment ago may be a writer's that is not locked yet: it stays.
        CQtMetaDataManager fresh;
        ASSERT_TRUE(fresh.Open(link.c_str()));
        EXPECT_TRUE(Shell("test -e " + stale));
    }
    ASSERT_TRUE(Shell("touch -d '1 minute ago' " + stale));
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(link.c_str()));
    EXPECT_FALSE(Shell("test -e " + stale));
    ASSERT_TRUE(manager.SetTextItem("Linked", kKindTitle));
    ASSERT_TRUE(manager.RewriteMovie());
    EXPECT_TRUE(Shell("test -L " + link));
    EXPECT_EQ(MutagenTags(path)["\\xa9nam"], "Linked");
    EXPECT_FALSE(Shell("test -e " + stale));
    EXPECT_FALSE(Shell("test -e " + tag_files::TemporaryPathFor(link)));
}

TEST_F(Mp4Files, ItemsOfMutagenAreRead)
{
    std::string path = Copy("aac_start_tagged");
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path.c_str()));
    CQtMetaAtom* title = manager.FindItem(manager.FindMetaAtom(), kKindTitle);
    ASSERT_NE(title, nullptr);
    const std::vector<uint8_t>& value = title->GetValue();
    ASSERT_GE(value.size(), 8u);
    EXPECT_EQ(std::string(value.begin() + 8, value.end()), "Mutagen Title");
    int64_t offset = 0;
    uint64_t size = 0;
    ASSERT_TRUE(manager.GetArtworkOffset(&offset, &size));
    EXPECT_EQ(size, 3003u);
    std::vector<uint8_t> bytes = ReadFile(path);
    EXPECT_EQ(bytes[size_t(offset)], 0xFF);
    EXPECT_EQ(bytes[size_t(offset) + 3], 'J');
}

// Every edit of the program goes through one rewrite: other readers must read the file and its tags,
// and the decoded audio must not change, whether the movie atom lies before the media data (its chunk
// offsets move) or after it.
TEST_F(Mp4Files, RewritesKeepAudioAndOtherReadersSeeTheTags)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string path = Copy(f.name);
        std::string md5 = AudioMd5(path);
        ASSERT_FALSE(md5.empty());
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(path.c_str()));
        std::string longTitle(1500, 't');  // more than any reserve: the movie atom grows
        ASSERT_TRUE(manager.SetTextItem(longTitle.c_str(), kKindTitle));
        ASSERT_TRUE(manager.SetTextItem("Ünïcode Artist", kKindArtist));
        ASSERT_TRUE(manager.SetGenre("rock"));
        ASSERT_TRUE(manager.SetTempo(127.5));
        ASSERT_TRUE(manager.StoreSubAtom(Payload("gain", "BPM 100.00"), false));
        EXPECT_TRUE(manager.HasPendingRewrite());
        ASSERT_TRUE(manager.CommitStructure() || manager.CommitResize());
        EXPECT_FALSE(manager.HasPendingRewrite());
        EXPECT_EQ(AudioMd5(path), md5);
        std::map<std::string, std::string> tags = MutagenTags(path);
        EXPECT_EQ(tags["\\xa9nam"], longTitle);
        EXPECT_EQ(tags["\\xa9ART"], "Ünïcode Artist");
        EXPECT_EQ(tags["\\xa9gen"], "Rock");  // mutagen shows "gnre" 18 by its name
        EXPECT_EQ(tags["tmpo"], "128");
        if (f.tagged) {
            EXPECT_EQ(tags["covr"], "3003");
        }
        EXPECT_NE(ProbeTags(path).find("title=ttt"), std::string::npos);
        EXPECT_EQ(SubAtom(manager, "gain"), "BPM 100.00");

        // A shorter program atom and fewer items: nothing stale stays behind.
        ASSERT_TRUE(manager.StoreSubAtom(Payload("gain", "BPM 99.5"), true));
        ASSERT_TRUE(manager.SetGenre("Not A Listed Genre"));
        ASSERT_TRUE(manager.RemoveItem(kKindTitle));
        ASSERT_TRUE(manager.RewriteMovie());
        CQtMetaDataManager again;
        ASSERT_TRUE(again.Open(path.c_str()));
        EXPECT_EQ(SubAtom(again, "gain"), "BPM 99.5");
        EXPECT_EQ(AudioMd5(path), md5);
        tags = MutagenTags(path);
        EXPECT_EQ(tags.count("\\xa9nam"), 0u);
        EXPECT_EQ(tags["\\xa9gen"], "Not A Listed Genre");
        EXPECT_EQ(tags.count("ERROR"), 0u);
    }
}

TEST_F(Mp4Files, ReserveAbsorbsSmallEditsAndTheFirstEditAddsTheStructure)
{
    // ffmpeg writes no reserve: the first edit adds 1024 bytes to the movie atom, and with the movie
    // atom first every chunk offset moves by exactly that.
    std::string path = Copy("aac_start");
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path.c_str()));
    uint64_t moovSize = manager.FindTopLevelAtom(FourCC("moov"))->GetSize();
    auto* table = static_cast<CQtChunkOffsetDataAtom*>(manager.FindTopLevelAtom(FourCC("stco")));
    ASSERT_TRUE(table->LoadTable(manager.GetFile()));
    std::vector<uint64_t> offsets = table->GetOffsets();
    ASSERT_TRUE(manager.SetTextItem("Ten bytes!", kKindTitle));
    ASSERT_TRUE(manager.CommitStructure());
    EXPECT_EQ(manager.FindTopLevelAtom(FourCC("moov"))->GetSize(), moovSize + 1024);
    table = static_cast<CQtChunkOffsetDataAtom*>(manager.FindTopLevelAtom(FourCC("stco")));
    ASSERT_TRUE(table->LoadTable(manager.GetFile()));
    ASSERT_EQ(table->GetOffsets().size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(table->GetOffsets()[i], offsets[i] + 1024);

    // Now edits that fit the reserve keep the movie atom's size: only memory changes until the write.
    moovSize = manager.FindTopLevelAtom(FourCC("moov"))->GetSize();
    uint64_t room = manager.GetFreeRoom();
    ASSERT_TRUE(manager.SetTextItem("A somewhat longer title", kKindTitle));
    EXPECT_EQ(manager.GetFreeRoom(), room - 13);
    ASSERT_TRUE(manager.SetTextItem("An album", kKindAlbum));
    EXPECT_EQ(manager.GetFreeRoom(), room - 13 - 32);
    EXPECT_FALSE(manager.HasPendingRewrite());
    EXPECT_EQ(manager.FindTopLevelAtom(FourCC("moov"))->GetComputedSize(), moovSize);
    ASSERT_TRUE(manager.RewriteMovie());
    EXPECT_EQ(manager.FindTopLevelAtom(FourCC("moov"))->GetSize(), moovSize);
    EXPECT_EQ(MutagenTags(path)["\\xa9alb"], "An album");
}

TEST_F(Mp4Files, CoverArtIsAddedAndReplaced)
{
    for (const char* name : {"aac_start", "alac_end_tagged"}) {
        SCOPED_TRACE(name);
        std::string path = Copy(name);
        std::string md5 = AudioMd5(path);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(path.c_str()));
        std::vector<uint8_t> picture(5000, 'P');
        memcpy(picture.data(), "\x89PNG\r\n\x1a\n", 8);
        ASSERT_TRUE(manager.SetArtwork(picture.data(), picture.size()));
        EXPECT_EQ(MutagenTags(path)["covr"], "5000");
        picture.resize(4000);
        ASSERT_TRUE(manager.SetArtwork(picture.data(), picture.size()));
        int64_t offset = 0;
        uint64_t size = 0;
        ASSERT_TRUE(manager.GetArtworkOffset(&offset, &size));
        EXPECT_EQ(size, 4000u);
        std::vector<uint8_t> bytes = ReadFile(path);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + 4000), picture);
        EXPECT_EQ(MutagenTags(path)["covr"], "4000");
        EXPECT_EQ(AudioMd5(path), md5);
    }
}

// A file with more than one picture (a front and a back cover) keeps the others when the cover is set:
// the new picture takes the first place, which is the one shown.
TEST_F(Mp4Files, SettingTheCoverKeepsTheFilesOtherPictures)
{
    std::string path = Copy("aac_start");
    ASSERT_TRUE(wave_test::Shell(
        "/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4, MP4Cover\nf = MP4(sys.argv[1])\n"
        "f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff' + b'F' * 3000, MP4Cover.FORMAT_JPEG), "
        "MP4Cover(b'\\x89PNG\\r\\n\\x1a\\n' + b'B' * 2000, MP4Cover.FORMAT_PNG)]\nf.save()\" " +
        path));
    const std::string covers =
        "/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\n"
        "print(' '.join('%d:%c' % (len(c), bytes(c)[-1]) for c in MP4(sys.argv[1])['covr']))\" " +
        path;
    ASSERT_EQ(Capture(covers), "3003:F 2008:B\n");
    std::string md5 = AudioMd5(path);
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path.c_str()));
    std::vector<uint8_t> picture(5000, 'N');
    memcpy(picture.data(), "\x89PNG\r\n\x1a\n", 8);
    ASSERT_TRUE(manager.SetArtwork(picture.data(), picture.size()));
    EXPECT_EQ(Capture(covers), "5000:N 2008:B\n");
    int64_t offset = 0;
    uint64_t size = 0;
    ASSERT_TRUE(manager.GetArtworkOffset(&offset, &size));
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(AudioMd5(path), md5);
}

TEST(Mp4Items, ValueLayoutsAndGenres)
{
    auto title = CQtMetaAtom::CreateItem(CopyrightFourCC("xnam"));
    ASSERT_TRUE(title->SetText("hello", 5));
    EXPECT_EQ(title->GetComputedSize(), 29u);
    EXPECT_EQ(title->GetValue(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));

    auto genre = CQtMetaAtom::CreateItem(FourCC("gnre"));
    uint8_t blues[2] = {0, uint8_t(FindGenreNumber("Blues"))};
    ASSERT_TRUE(genre->SetText(blues, 2));
    EXPECT_EQ(genre->GetValue(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

    auto tempo = CQtUInt16MetaDataAtom::Create(FourCC("tmpo"), 128);
    EXPECT_EQ(tempo->GetComputedSize(), 26u);
    EXPECT_EQ(tempo->GetValue(), (std::vector<uint8_t>{0, 0, 0, 21, 0, 0, 0, 0, 0, 128}));

    struct {
        const char* text;
        int number;
    } const genres[] = {{"hip-hop", 8}, {"TANGO", 114}, {"Dance Hall", 126}, {"Euro-House", 125}, {"Hip Hop", 0},
                        {"Unknown", 0}, {"", 0}};
    for (const auto& g : genres)
        EXPECT_EQ(FindGenreNumber(g.text), g.number) << g.text;
    // Every number written reads back as its name, the last one too.
    for (int n = 1; n <= 126; ++n)
        EXPECT_EQ(FindGenreNumber(GenreName(n).c_str()), n);
    EXPECT_EQ(GenreName(127), "");
}

// Hand-built and damaged trees: what parses, and a status (never a crash) for what does not.
TEST(Mp4Tree, ValidationOfDamagedAndUnusualFiles)
{
    Built normal = BuildMovie("stco", false);
    Built wide = BuildMovie("co64", true);
    std::vector<uint8_t> badSize = normal.bytes;
    badSize[20 + 3] = 3;  // the movie atom's size field 2..7
    std::vector<uint8_t> badType = normal.bytes;
    badType[20 + 8 + 4] = '%';  // "mvhd" -> "%vhd" inside the movie atom
    std::vector<uint8_t> overrun = normal.bytes;
    overrun[20 + 8 + 3] += 200;  // "mvhd" claims more than "moov" holds
    std::vector<uint8_t> truncated(normal.bytes.begin(), normal.bytes.end() - 50);
    std::vector<uint8_t> padded = Cat({normal.bytes, std::vector<uint8_t>(40, 0)});
    std::vector<uint8_t> notMp4 = Cat({Box("wide", {}), normal.bytes});
    std::vector<uint8_t> tail = Cat({normal.bytes, {0, 0, 1}});
    struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        bool mp4, parsed, sizesFit;
    } const cases[] = {
        {"normal", normal.bytes, true, true, true},
        {"64-bit sizes and co64", wide.bytes, true, true, true},
        {"size field 3", badSize, true, false, true},
        {"type with a symbol", badType, true, false, true},
        {"child larger than parent", overrun, true, false, true},
        {"truncated media data", truncated, true, true, false},
        {"zero padding at the end", padded, true, true, true},
        {"no ftyp first", notMp4, false, false, true},
        {"three stray bytes at the end", tail, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQtMetaDataManager manager;
        EXPECT_EQ(manager.OpenMemory(c.bytes.data(), c.bytes.size()), c.parsed);
        EXPECT_EQ(manager.IsMP4(), c.mp4);
        if (c.parsed) {
            EXPECT_EQ(manager.SizesFit(), c.sizesFit);
        }
        EXPECT_FALSE(manager.SetTextItem("x", kKindTitle));  // nothing to write to
    }
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.OpenMemory(wide.bytes.data(), wide.bytes.size()));
    auto* table = static_cast<CQtChunkOffsetDataAtom*>(manager.FindTopLevelAtom(FourCC("co64")));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->LoadTable(manager.GetFile()));
    EXPECT_EQ(table->GetOffsets(), wide.offsets);
}

// Chunk offsets in 32- and 64-bit tables move with the media data, also when an atom before the
// media data (a program atom written by other software) changes size.
TEST(Mp4Tree, ChunkOffsetsFollowTheMediaData)
{
    TempFolder folder;
    std::vector<uint8_t> foreignProgram = CQtVorlanAtom::Signature();
    foreignProgram.erase(foreignProgram.begin(), foreignProgram.begin() + 4);
    foreignProgram = Box("----", Cat({foreignProgram, Box("data", Box("anal", {1, 2, 3}))}));
    struct {
        const char* name;
        Built built;
    } const cases[] = {
        {"stco", BuildMovie("stco", false)},
        {"co64 in a 64-bit movie atom", BuildMovie("co64", true)},
        {"program atom before mdat", BuildMovie("stco", false, foreignProgram)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder / "movie.m4a";
        WriteFile(path, c.built.bytes);
        std::vector<uint8_t> chunks = ChunksOf(path);
        ASSERT_EQ(chunks.size(), 300u);
        CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(path.c_str()));
        ASSERT_TRUE(manager.SetTextItem("A title", kKindTitle));
        ASSERT_TRUE(manager.StoreSubAtom(Payload("gain", std::string(5000, 'g')), false));
        ASSERT_TRUE(manager.RewriteMovie());
        EXPECT_EQ(ChunksOf(path), chunks);
        EXPECT_EQ(SubAtom(manager, "gain"), std::string(5000, 'g'));
    }
}

TEST(Mp4Tree, ProgramAtomStoresReplaceInPlaceAndGoBeforePadding)
{
    TempFolder folder;
    std::string path = folder / "movie.m4a";
    WriteFile(path, Cat({BuildMovie("stco", false).bytes, std::vector<uint8_t>(16, 0)}));
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path.c_str()));
    EXPECT_EQ(manager.GetSubAtomSize(FourCC("anal")), 0u);
    ASSERT_TRUE(manager.StoreSubAtom(Payload("anal", "first"), false));
    ASSERT_TRUE(manager.StoreSubAtom(Payload("mark", "markers"), false));
    ASSERT_TRUE(manager.StoreSubAtom(Payload("anal", "2nd"), true));
    size_t count = manager.GetTopLevelCount();
    ASSERT_GE(count, 2u);
    EXPECT_EQ(manager.GetTopLevel(count - 1)->GetClass(), AtomClass::kPadding);
    EXPECT_EQ(manager.GetTopLevel(count - 2)->GetClass(), AtomClass::kProgram);
    CQtAtom* data = manager.FindProgramAtom()->FindAtomByType(FourCC("data"));
    ASSERT_EQ(data->GetChildCount(), 2u);
    EXPECT_EQ(data->GetChild(0)->GetType(), FourCC("anal"));
    EXPECT_EQ(SubAtom(manager, "anal"), "2nd");
    EXPECT_EQ(SubAtom(manager, "mark"), "markers");
    EXPECT_EQ(manager.GetSubAtomSize(FourCC("mark")), 7u);
}

// A temporary file written back over part of the file: the bytes at the offset change, the rest
// stays, the file is replaced in one step and parsed again; bad requests leave everything alone.
TEST_F(Mp4Files, WriteBackOverlaysTheTemporaryFileAtTheOffset)
{
    const Fixture& f = kFixtures[0];
    std::string path = Copy(f.name);
    std::vector<uint8_t> before = ReadFile(path);
    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(path.c_str()));
    CQtAtom* moov = manager.FindTopLevelAtom(FourCC("moov"));
    ASSERT_NE(moov, nullptr);
    // The movie atom's own bytes, unchanged but for its first child's header written anew: the
    // file must come out the same and parse.
    std::string temp = path + ".patch";
    std::vector<uint8_t> patch(before.begin() + long(moov->GetOffset()), before.begin() + long(moov->GetOffset()) + 64);
    WriteFile(temp, patch);
    ASSERT_TRUE(manager.WriteBack(temp.c_str(), path.c_str(), moov->GetOffset()));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_TRUE(manager.IsParsed());
    EXPECT_FALSE(wave_test::Shell("test -e " + temp));

    // Bytes that reach past the end make the file grow; the tail of the original stays below them.
    std::vector<uint8_t> grown = before;
    std::vector<uint8_t> extra = {0, 0, 0, 16, 'f', 'r', 'e', 'e', 1, 2, 3, 4, 5, 6, 7, 8};
    grown.insert(grown.end(), extra.begin(), extra.end());
    WriteFile(temp, extra);
    ASSERT_TRUE(manager.WriteBack(temp.c_str(), path.c_str(), before.size()));
    EXPECT_EQ(ReadFile(path), grown);
    EXPECT_TRUE(manager.IsParsed());

    // Bytes inside the media data change just there.
    CQtAtom* mdat = manager.FindTopLevelAtom(FourCC("mdat"));
    ASSERT_NE(mdat, nullptr);
    const uint64_t at = mdat->GetDataOffset() + 10;
    WriteFile(temp, {'A', 'B', 'C', 'D'});
    ASSERT_TRUE(manager.WriteBack(temp.c_str(), path.c_str(), at));
    std::copy_n("ABCD", 4, grown.begin() + long(at));
    EXPECT_EQ(ReadFile(path), grown);

    // An offset past the end, or no temporary file: false, nothing changed.
    WriteFile(temp, extra);
    EXPECT_FALSE(manager.WriteBack(temp.c_str(), path.c_str(), grown.size() + 1));
    EXPECT_FALSE(manager.WriteBack((path + ".none").c_str(), path.c_str(), 0));
    EXPECT_FALSE(manager.WriteBack(temp.c_str(), (path + ".none").c_str(), 0));
    EXPECT_EQ(ReadFile(path), grown);
    EXPECT_TRUE(wave_test::Shell("test -e " + temp));
    EXPECT_FALSE(wave_test::Shell("test -e " + tag_files::TemporaryPathFor(path)));
}

// A cover item whose "data" child is damaged costs the file its picture only: the other items still
// read, and a rewrite keeps the damaged item's bytes as they were.
TEST_F(Mp4Files, ADamagedCoverLeavesTheOtherItemsReadable)
{
    const std::vector<uint8_t> badData = Cat({Be32(3), {'d', 'a', 't', 'a'}, Be32(0), Be32(0), {1, 2, 3, 4}});
    const auto covr = Box("covr", badData);
    const auto title = Box("\xa9nam", Box("data", Cat({Be32(1), Be32(0), {'T', 'i', 't', 'l', 'e'}})));
    const auto hdlr =
        Box("hdlr", Cat({Be32(0), Be32(0), {'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l'}, Be32(0), Be32(0), {0}}));
    const auto meta = Box("meta", Cat({Be32(0), hdlr, Box("ilst", Cat({covr, title}))}));
    const auto moov = Box("moov", Cat({Box("mvhd", std::vector<uint8_t>(100, 0)), Box("udta", meta)}));
    const auto bytes = Cat({Ftyp(), moov, Box("mdat", std::vector<uint8_t>(50, 1))});

    CQtMetaDataManager manager;
    ASSERT_TRUE(manager.OpenMemory(bytes.data(), bytes.size()));
    CQtMetaAtom* item = manager.FindItem(manager.FindMetaAtom(), kKindTitle);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->HasValue());
    EXPECT_EQ(std::string(item->GetValue().begin() + 8, item->GetValue().end()), "Title");
    CQtMetaAtom* cover = manager.FindItem(manager.FindMetaAtom(), kKindArtwork);
    ASSERT_NE(cover, nullptr);
    EXPECT_FALSE(cover->IsValid());
    EXPECT_EQ(static_cast<CQtArtworkAtom*>(cover)->GetPictureOffset(), -1);
    int64_t offset = 0;
    uint64_t size = 0;
    EXPECT_FALSE(manager.GetArtworkOffset(&offset, &size));

    // Written to a file and edited there: the new title goes in, the damaged cover stays as it was.
    const std::string path = m_folder / "damaged_cover.m4a";
    {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        fclose(out);
    }
    CQtMetaDataManager edit;
    ASSERT_TRUE(edit.Open(path.c_str()));
    ASSERT_TRUE(edit.SetTextItem("New", kKindTitle));
    ASSERT_TRUE(edit.CommitStructure());
    ASSERT_TRUE(edit.RewriteMovie());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find(std::string(covr.begin(), covr.end())), std::string::npos);
    CQtMetaDataManager reread;
    ASSERT_TRUE(reread.Open(path.c_str()));
    CQtMetaAtom* newTitle = reread.FindItem(reread.FindMetaAtom(), kKindTitle);
    ASSERT_NE(newTitle, nullptr);
    EXPECT_EQ(std::string(newTitle->GetValue().begin() + 8, newTitle->GetValue().end()), "New");
}
