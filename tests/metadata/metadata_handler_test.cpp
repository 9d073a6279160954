/*
 * Checks how song metadata travels between a song record and its sidecar files: XML for fields,
 * cues, loops and art names, and a binary file for the overview. Most tests fill a record, write
 * it through CMetadataHandler's static functions, then inspect the result from two sides. Python's
 * XML parser reads the file independently of the handler's own reader, and a second, fresh record
 * is filled from it to prove the way back. Other tests start from hand-written XML to pin down
 * damaged, empty and missing elements.
 */
#include "metadata/metadata_handler.h"

#include "foundation/wstr.h"
#include "metadata/song_overview.h"
#include "song_test_support.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// googletest builds a new fixture object for each test, so every test starts with its own
// temporary folder and fixed names such as "a.mp4.xml" cannot clash between tests.
class MetadataHandlerTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test writes files when
    // the folder could not be made.
    void SetUp() override
    {
        ServiceLog::Install();
        ASSERT_TRUE(m_temp.IsValid());
    }
    std::string PathOf(const char* name) { return (m_temp.Path() / name).string(); }
    // Runs a snippet against the XML file, with the parsed document element already bound to
    // `root`, and returns what it printed. Error output is merged in, so a Python traceback shows
    // up in the failure message. A failed run is a non-fatal failure; the caller still gets the
    // text.
    std::string Python(const std::string& script, const std::string& path)
    {
        std::string file = PathOf("oracle.py");
        // The stream is a temporary that closes at the end of this statement, so the script is
        // completely on disk before popen starts the interpreter.
        std::ofstream(file)
            << "import sys\nimport xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n"
            << script;
        FILE* p = popen(("/usr/bin/python3 " + file + " " + path + " 2>&1").c_str(), "r");
        std::string out;
        char buffer[512];
        while (p && fgets(buffer, sizeof buffer, p))
            out += buffer;
        // pclose waits for the script and gives its exit status, which is non-zero when it raises,
        // for example on XML that does not parse. A null pipe skips the loop above and counts as
        // -1.
        EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
        return out;
    }
    nuvio_test::ScopedTempFolder m_temp{"nuvio-sidecar"};
};

TEST_F(MetadataHandlerTest, XMLSidecarRoundTripKeepsUnknownElements)
{
    std::string path = PathOf("a.mp4.xml");
    // The existing file holds one element the handler does not know and an outdated Name. Writing
    // must merge into this document: Custom survives with its attribute and Name is replaced.
    std::ofstream(path) << "<VDRMetadata><Custom keep=\"1\">x</Custom><Name>Old</Name></VDRMetadata>";
    CLocalTestSong song(u"/x/a.mp4");
    song.SetTitle(WStrDup(u"Title \u266D"));
    song.SetLabel(WStrDup(u"Records"));
    song.SetLabelColor(0x00CC00, false);
    song.SetGainDb(-2.0);
    song.SetCuePoint(1500, 0xCC0000, 1, 2);
    song.SetCueName(2, u"Drop");
    // The loop shares the marker index space: GetMarker(1) on the next line reaches it to lock it,
    // and after reading back its end is found there as 900.
    song.SetLoop(100, 900, 0x123, 1);
    song.GetMarker(1)->SetLocked(true);
    ASSERT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &song));

    std::string out = Python(R"PY(
print("custom", root.find("Custom").get("keep"), root.find("Custom").text)
print("name", root.find("Name").text)
print("recordlabel", root.find("RecordLabel").text, "label", root.find("Label").text)
m = [e for e in root.find("Markers") if e.get("index") == "2"][0]
print("marker", m.get("type"), [(c.tag, c.text) for c in m])
print("markers", len(root.find("Markers")), sum(1 for e in root.find("Markers") if len(e)))
l = [e for e in root.find("Loops") if e.get("index") == "1"][0]
print("loop", l.get("type"), [(c.tag, c.text) for c in l])
)PY",
                             path);
    EXPECT_NE(out.find("custom 1 x"), std::string::npos) << out;
    EXPECT_NE(out.find("name Title \u266D"), std::string::npos) << out;
    EXPECT_NE(out.find("recordlabel Records label 0xcc00"), std::string::npos) << out;
    // Marker colours are stored as decimal text, 0xCC0000 as 13369344, whereas the song's label
    // colour above is hexadecimal text. A cue has no end, which is written as LpPos -1.
    EXPECT_NE(out.find("marker 1 [('Position', '1500'), ('Color', '13369344'), ('LpPos', '-1'), ('Label', 'Drop')]"),
              std::string::npos)
        << out;
    // All 32 marker slots get an element, but only the cue at index 2 has children; unused slots
    // are written as childless elements.
    EXPECT_NE(out.find("markers 32 1"), std::string::npos) << out;
    // The expected text stops before the value of LpEnable, so that value is not pinned here. 291
    // is 0x123 in decimal.
    EXPECT_NE(out.find("loop 3 [('Position', '100'), ('Color', '291'), ('LpPos', '900'), ('LpEnable', "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("('LpLocked', '1')"), std::string::npos) << out;

    CLocalTestSong back(u"/x/a.mp4");
    ASSERT_TRUE(CMetadataHandler::ReadMetadata(path.c_str(), &back));
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldTitle)), u"Title \u266D");
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldLabel)), u"Records");
    EXPECT_EQ(back.GetLabelColor(), 0x00CC00u);
    EXPECT_NEAR(back.GetGainDb(), -2.0, 1e-4);
    EXPECT_EQ(back.GetCuePoint(2)->GetStart(), 1500);
    EXPECT_EQ(std::u16string(back.GetCuePoint(2)->GetName()), u"Drop");
    EXPECT_EQ(back.GetMarker(1)->GetEnd(), 900);
    EXPECT_TRUE(back.GetMarker(1)->IsLocked());
    EXPECT_TRUE(back.AreTagsRead());

    // Writing again keeps one element per name and index.
    ASSERT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &back));
    out = Python("print(len(root.findall('Name')), len(root.find('Markers')), len(root.findall('Custom')))\n", path);
    EXPECT_NE(out.find("1 32 1"), std::string::npos) << out;
    int files = 0;
    // The folder also holds oracle.py, hence the filter on the extension. A count of 1 shows that
    // two writes left no second XML file behind.
    for (auto& e : std::filesystem::directory_iterator(m_temp.Path()))
        files += e.path().extension() == ".xml";
    EXPECT_EQ(files, 1);
}

TEST_F(MetadataHandlerTest, ColourZeroArtNamesAndDamage)
{
    std::string path = PathOf("b.xml");
    // The first Art name climbs out of the folder and has no index; the second is a plain name
    // with index 0. Only the second may come back, joined to the sidecar's own folder.
    std::ofstream(path) << "<VDRMetadata><Label>0x0</Label><AlbumArt><Art filename=\"../../etc/x\"/>"
                           "<Art filename=\"b.jpg\" index=\"0\"/></AlbumArt></VDRMetadata>";
    CLocalTestSong song(u"/x/b.mp4");
    // A colour other than white is set first, so that the white found after reading proves the
    // stored 0x0 was read and mapped, not skipped.
    song.SetLabelColor(0x1, false);
    ASSERT_TRUE(CMetadataHandler::ReadMetadata(path.c_str(), &song));
    EXPECT_EQ(song.GetLabelColor(), 0xFFFFFFu);
    std::string expected = PathOf("b.jpg");
    char* art = WStrToUTF8(song.GetSidecarArtPath());
    EXPECT_EQ(std::string(art ? art : ""), expected);
    delete[] art;

    // Opening the stream truncates the earlier content, leaving a document with unclosed elements.
    // A failed load must also leave the tags-read state unset.
    std::ofstream(path) << "<VDRMetadata><Name>cut";
    CLocalTestSong other(u"/x/c.mp4");
    EXPECT_FALSE(CMetadataHandler::ReadMetadata(path.c_str(), &other));
    EXPECT_FALSE(other.AreTagsRead());
    // A document that does not load is replaced by a new one on writing.
    EXPECT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &other));
    EXPECT_NE(Python("print(root.tag)\n", path).find("VDRMetadata"), std::string::npos);
}

TEST_F(MetadataHandlerTest, ElementHelpersReplaceOrAppendAndReadBack)
{
    TiXmlDocument doc;
    // GaindB holds a child element before its text, so replacing its value must clear all its
    // content, not just the first text node.
    doc.Parse("<VDRMetadata><Keep>k</Keep><GaindB><Old/>1</GaindB><Empty/></VDRMetadata>");
    TiXmlElement* root = doc.RootElement();
    CMetadataHandler::WriteIntElement("Plays", root, -7);
    CMetadataHandler::WriteFloatElement("GaindB", root, -2.5);
    CMetadataHandler::WriteColorElement("Label", root, 0xCC0000);
    CMetadataHandler::WriteTextElement("Name", root, "Title \xE2\x99\xAD");
    TiXmlPrinter printer;
    // Stream printing drops indentation and line breaks, which lets the whole document be compared
    // with one string. That string also fixes the order: GaindB keeps its place, while new
    // elements are appended after Empty in the order of the calls.
    printer.SetStreamPrinting();
    doc.Accept(&printer);
    EXPECT_EQ(std::string(printer.CStr()),
              "<VDRMetadata><Keep>k</Keep><GaindB>-2.500000</GaindB><Empty /><Plays>-7</Plays>"
              "<Label>0xcc0000</Label><Name>Title \xE2\x99\xAD</Name></VDRMetadata>");

    int i = 0;
    double d = 0;
    uint32_t color = 0;
    char16_t* text = nullptr;
    EXPECT_TRUE(CMetadataHandler::ReadIntElement("Plays", root, &i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(CMetadataHandler::ReadFloatElement("GaindB", root, &d));
    EXPECT_DOUBLE_EQ(d, -2.5);
    ASSERT_TRUE(CMetadataHandler::ReadTextElement("Name", root, &text));
    EXPECT_EQ(std::u16string(text), u"Title \u266D");
    // ReadTextElement hands over an array that the caller must free with delete[].
    delete[] text;
    // The hexadecimal prefix is optional when reading, and zero in either spelling reads as white,
    // 0xFFFFFF.
    struct ColorCase {
        const char* text;
        uint32_t color;
    } colors[] = {{"0xcc0000", 0xCC0000}, {"cc0000", 0xCC0000}, {"0x0", 0xFFFFFF}, {"0", 0xFFFFFF}};
    for (const ColorCase& c : colors) {
        CMetadataHandler::WriteTextElement("Label", root, c.text);
        EXPECT_TRUE(CMetadataHandler::ReadColorElement("Label", root, &color));
        EXPECT_EQ(color, c.color) << c.text;
    }
    // Missing elements and elements without text leave the value alone.
    i = 5;
    EXPECT_FALSE(CMetadataHandler::ReadIntElement("Missing", root, &i));
    EXPECT_FALSE(CMetadataHandler::ReadIntElement("Empty", root, &i));
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(CMetadataHandler::ReadColorElement("Empty", root, &color));
    EXPECT_FALSE(CMetadataHandler::ReadTextElement("Missing", root, &text));

    // Library fields through the entry.
    CLocalTestSong song(u"/x/a.mp4");
    song.SetArtist(WStrDup(u"Art\u00E9"));
    EXPECT_TRUE(CMetadataHandler::WriteFieldElement("Artist", root, &song, kFieldArtist));
    EXPECT_FALSE(CMetadataHandler::WriteFieldElement("Album", root, &song, kFieldAlbum));  // no text
    EXPECT_EQ(root->FirstChildElement("Album"), nullptr);
    CLocalTestSong back(u"/x/b.mp4");
    EXPECT_TRUE(CMetadataHandler::ReadFieldElement("Artist", root, &back, kFieldArtist));
    EXPECT_EQ(std::u16string(back.GetFieldValue(kFieldArtist)), u"Art\u00E9");
    EXPECT_FALSE(CMetadataHandler::ReadFieldElement("Album", root, &back, kFieldAlbum));
}

// A field the song no longer has empties its element, and an empty element empties the field on
// the next read; a field never written gets no element, and a record whose tags were never read
// empties nothing. Elements with text, or with anything else in them, read as they always did.
TEST_F(MetadataHandlerTest, AnEmptiedFieldStaysEmptyAndANeverSetOneWritesNothing)
{
    std::string path = PathOf("e.m4a.xml");
    // Each element covers one case: Name has a value in the song, Comments has text the song
    // lacks, and Grouping contains nothing but an XML comment.
    const char* before = "<VDRMetadata><Name>Title</Name><Comments>Old note</Comments>"
                         "<Grouping><!-- kept --></Grouping></VDRMetadata>";
    // Turns a null field into an empty string, so an unset field and an emptied one compare equal.
    const auto field = [](CSongInfo& song, int id) {
        const char16_t* text = song.GetFieldValue(id);
        return std::u16string(text ? text : u"");
    };
    struct Case {
        bool tagsRead;
        // "None" is how Python prints the text of an element that exists but has none.
        const char* comments;  // the "Comments" element afterwards
    } const cases[] = {{true, "None"}, {false, "Old note"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tagsRead);
        std::ofstream(path) << before;
        CLocalTestSong song(u"/x/e.m4a");
        song.SetTitle(WStrDup(u"Title"));
        if (c.tagsRead)
            song.SetTagsRead();
        ASSERT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &song));
        std::string out = Python(R"PY(
print("comments", root.find("Comments").text, len(root.findall("Comments")))
print("composer", root.find("Composer"))
)PY",
                                 path);
        EXPECT_NE(out.find(std::string("comments ") + c.comments + " 1"), std::string::npos) << out;
        // Here None is the result of find itself: there is no Composer element at all, unlike the
        // emptied Comments, which is still counted once.
        EXPECT_NE(out.find("composer None"), std::string::npos) << out;
        // ElementTree drops XML comments while parsing, so the kept comment can only be seen in
        // the raw file.
        std::ifstream written(path);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string raw((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_NE(raw.find("<Grouping>\n        <!-- kept -->"), std::string::npos) << raw;

        // Read into a record holding values of its own, as the file's tags give them.
        CLocalTestSong back(u"/x/e.m4a");
        back.SetComment(WStrDup(u"File note"));
        back.SetComposer(WStrDup(u"File composer"));
        back.SetGrouping(WStrDup(u"File group"));
        ASSERT_TRUE(CMetadataHandler::ReadMetadata(path.c_str(), &back));
        // With tags read, the emptied element clears "File note"; otherwise the surviving "Old
        // note" replaces it. Composer has no element and Grouping's holds a comment, so neither
        // counts as empty and both keep the record's values.
        EXPECT_EQ(field(back, kFieldComment), c.tagsRead ? u"" : u"Old note");
        EXPECT_EQ(field(back, kFieldComposer), u"File composer");
        EXPECT_EQ(field(back, kFieldGrouping), u"File group");
        EXPECT_EQ(field(back, kFieldTitle), u"Title");
    }
}

TEST_F(MetadataHandlerTest, AWaitingPictureIsNamedAfterTheSidecar)
{
    struct Case {
        const char* file;
        // The lengths are given explicitly because some samples contain zero bytes that would end
        // a C string early. The Exif literal is split after \x10 because the following E is a
        // hexadecimal digit and would be absorbed into the escape.
        std::string bytes;
        const char* name;
    } cases[] = {
        {"p.png", std::string("\x89PNG\r\n\x1A\n", 8) + "data", "song.mp4.png"},
        {"p.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "data", "song.mp4.jpg"},
        {"exif.jpg",
         std::string("\xFF\xD8\xFF\xE1\x00\x10"
                     "Exif\x00\x00",
                     12) +
             "data",
         "song.mp4.jpg"},
        {"p.bin", "neither", "song.mp4"},
    };
    for (const Case& c : cases) {
        std::ofstream(PathOf(c.file), std::ios::binary) << c.bytes;
        // Every case writes to the same sidecar, so from the second case on an Art element already
        // exists. The count of 1 shows it is replaced, not added to. The expected name is the
        // sidecar's without ".xml", plus an extension when the picture's type is recognised.
        std::string path = PathOf("song.mp4.xml");
        CLocalTestSong song(u"/x/song.mp4");
        char16_t* art = UTF8ToWStr(PathOf(c.file).c_str());
        song.SetArtFilePath(art);
        ASSERT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &song));
        std::string out = Python("a = root.find('AlbumArt').findall('Art')\nprint(len(a), a[0].get('filename'), "
                                 "a[0].get('index'))\n",
                                 path);
        EXPECT_EQ(out, std::string("1 ") + c.name + " 0\n") << c.file;
    }
    // Without a waiting picture no element is written.
    std::string path = PathOf("plain.xml");
    CLocalTestSong song(u"/x/plain.mp4");
    ASSERT_TRUE(CMetadataHandler::WriteMetadata(path.c_str(), &song));
    EXPECT_EQ(Python("print(root.find('AlbumArt'))\n", path), "None\n");
}

TEST_F(MetadataHandlerTest, OverviewSidecar)
{
    std::string path = PathOf("a.ovb");
    CLocalTestSong song(u"/x/a.mp4");
    EXPECT_FALSE(CMetadataHandler::WriteOverview(path.c_str(), &song));  // no overview
    CSongOverview* overview = song.RetainOverview();
    uint8_t column[16];
    for (int c = 0; c < 240; ++c) {
        // Rows 0 and 1 carry the extreme values 255 and 0, which are mapped to 254 and 1. The
        // other rows stay within 2 to 201, so they pass unchanged and identify their column:
        // column 7 holds 2 + 7 = 9.
        for (int i = 0; i < 16; ++i)
            column[i] = uint8_t(i == 0 ? 255 : i == 1 ? 0 : 2 + c % 200);
        overview->SetColumn(column, c);
    }
    ASSERT_TRUE(CMetadataHandler::WriteOverview(path.c_str(), &song));
    // 240 columns of 16 bytes make 3840, plus 2 version bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 3842u);
    uint8_t got[16];
    overview->CopyColumn(5, got);
    EXPECT_EQ(got[0], 254);  // the overview in memory keeps the mapped values
    EXPECT_EQ(got[1], 1);

    CLocalTestSong back(u"/x/a.mp4");
    EXPECT_TRUE(CMetadataHandler::ReadOverview(path.c_str(), &back, true));
    EXPECT_TRUE(back.HasOverview());
    CSongOverview* loaded = back.RetainOverview();
    loaded->CopyColumn(7, got);
    EXPECT_EQ(got[0], 254);
    EXPECT_EQ(got[2], 9);

    // Other version bytes, or a cut file: incomplete.
    std::filesystem::resize_file(path, 3000);
    // A failed read also takes away the overview the record already had. `loaded` stays valid
    // because the test holds its own reference until the Release below.
    EXPECT_FALSE(CMetadataHandler::ReadOverview(path.c_str(), &back, false));
    EXPECT_FALSE(back.HasOverview());
    loaded->Release();
    back.ReleaseOverview();  // the reference ReadOverview made the overview with
    overview->Release();
}

}  // namespace

namespace {

class SortingCues : public CNullMetadataHooks {
public:
    explicit SortingCues(bool on) : m_on(on) {}
    bool SortsCuesByTime() override { return m_on; }

private:
    bool m_on;
};

}  // namespace

TEST_F(MetadataHandlerTest, CuePointsReadFromASidecarAreSortedByTimeWhileTheOptionIsOn)
{
    std::string path = PathOf("s.xml");
    // Index order and time order are opposed, and the indices leave a gap, so sorting changes both
    // which cue comes first and which slots are occupied.
    std::ofstream(path) << "<VDRMetadata><Markers>"
                           "<Marker type=\"1\" index=\"0\"><Position>9000</Position><Label>late</Label></Marker>"
                           "<Marker type=\"1\" index=\"3\"><Position>1000</Position><Label>early</Label></Marker>"
                           "</Markers></VDRMetadata>";
    struct Case {
        bool on;
        const char16_t* first;
        int firstStart;
    };
    for (const Case& c : {Case{true, u"early", 1000}, Case{false, u"late", 9000}}) {
        SCOPED_TRACE(c.on ? "sorting on" : "sorting off");
        SortingCues hooks(c.on);
        // Declared after `hooks`, so it is destroyed first and the hooks object outlives its
        // installation.
        ScopedMetadataHooks installed(&hooks);
        CLocalTestSong song(u"/x/s.mp4");
        ASSERT_TRUE(CMetadataHandler::ReadMetadata(path.c_str(), &song));
        EXPECT_EQ(song.GetCuePoint(0)->GetStart(), c.firstStart);
        EXPECT_EQ(std::u16string(song.GetCuePoint(0)->GetName()), c.first);
        // Sorting also packs the cues together: the second lands in slot 1. Without it each cue
        // keeps the index from the file, here 3.
        EXPECT_TRUE(song.GetCuePoint(c.on ? 1 : 3)->IsCueSet());
    }
}
