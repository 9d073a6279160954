// The play-data request documents, read back by Python's XML parser.
#include "metadata/entry.h"
#include "metadata/metadata_handler.h"
#include "metadata/play_data_session.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// An in-memory session for the request builders. It holds one reference to its session entry and
// one to each play, and gives them up only in its destructor. ReleaseEntries merely counts, so the
// entries stay readable after a request is built and the test can tell how often the builder let
// go.
class CTestSession : public CPlayDataSession {
public:
    CTestSession() { session = new CEntry; }
    ~CTestSession()
    {
        session->Release();
        for (CEntry* e : plays)
            e->Release();
    }
    CEntry* GetSessionEntry() override { return session; }
    int GetEntryCount() override { return int(plays.size()); }
    CEntry* GetEntry(int index) override { return plays[size_t(index)]; }
    // The sent flags run parallel to the plays: AddPlay grows both vectors together, and an index
    // is used unchecked, so it must be below GetEntryCount.
    bool IsEntrySent(int index) override { return sent[size_t(index)]; }
    void MarkEntrySent(int index) override { sent[size_t(index)] = true; }
    void ReleaseEntries() override { ++releases; }
    CEntry* AddPlay()
    {
        plays.push_back(new CEntry);
        sent.push_back(false);
        return plays.back();
    }

    CEntry* session;
    std::vector<CEntry*> plays;
    std::vector<bool> sent;
    int releases = 0;
};

void SetInt(CEntry* e, int id, int32_t v) { e->SetData(id, &v, false); }

// Writes the document and prints, per element, its tag and its attributes sorted by name.
std::string Parsed(const nuvio_test::ScopedTempFolder& temp, TiXmlDocument* document)
{
    std::string xml = (temp.Path() / "request.xml").string(), script = (temp.Path() / "read.py").string();
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before Python opens them.
    std::ofstream(xml) << CMetadataHandler::PrintRequest(document);
    // Sorting makes the attribute order irrelevant. The os attribute is dropped here because its
    // value depends on the machine; the history test checks its presence on the root instead.
    std::ofstream(script) << "import sys\nimport xml.etree.ElementTree as ET\n"
                             "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
                             "    print(e.tag, sorted((k, v) for k, v in e.attrib.items() if k != 'os'))\n";
    // Error output is merged into the pipe, so a parse failure shows its traceback in the failed
    // expectation below.
    FILE* p = popen(("/usr/bin/python3 " + script + " " + xml + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[1024];
    while (p && fgets(buffer, sizeof buffer, p))
        out += buffer;
    // A document the parser rejects makes Python exit with a nonzero status, and a pipe that never
    // opened counts as -1, so either fails the test.
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    return out;
}

}  // namespace

TEST(PlayDataRequest, HistoryRequestAttributesAndRules)
{
    nuvio_test::ScopedTempFolder temp("nuvio-request");
    CTestSession edited, submitted;
    // The name mixes markup characters, a control character that XML 1.0 cannot carry and a
    // newline. The expected text has the control character gone and the rest intact.
    edited.session->SetText(41, u"Friday <set> & \"more\"\x07\n", false);
    SetInt(edited.session, 43, 1700000000);
    SetInt(edited.session, 45, 3600);
    SetInt(edited.session, 1, 12);
    SetInt(edited.session, 53, 0);
    SetInt(edited.session, 54, 1700000500);
    // The last edit, 1700000500, is later than this submission, 1700000400, so this session is
    // sent with its plays.
    SetInt(edited.session, 56, 1700000400);
    // An empty text in the session entry still gives an attribute, review_comment, unlike the
    // empty text in the play below.
    edited.session->SetText(47, u"", false);
    CEntry* play = edited.AddPlay();
    play->SetText(6, u"Title\x01 with\ttab", false);
    play->SetText(7, u"Art\u00efst", false);
    double bpm = 124.5;
    play->SetData(16, &bpm, false);
    // Flags are single bytes and come out as words. The false one is written too, as
    // pellmarker_track.
    uint8_t yes = 1, no = 0;
    play->SetData(52, &yes, false);
    play->SetData(33, &no, false);
    SetInt(play, 28, 1700000100);
    play->SetText(8, u"", false);  // empty: no attribute in an entry
    // Submitted after its last edit: sent without its plays.
    SetInt(submitted.session, 54, 100);
    SetInt(submitted.session, 56, 200);
    SetInt(submitted.session, 59, 3600);
    submitted.session->SetText(57, u"Other App", false);
    submitted.AddPlay()->SetText(6, u"never sent", false);

    // The first session stands in the third place again: a builder that ran past the maximum of
    // two would add another session element and release it twice.
    CPlayDataSession* sessions[] = {&edited, &submitted, &edited};
    std::unique_ptr<TiXmlDocument> document(CMetadataHandler::BuildHistoryRequest(sessions, 3, 2, u"guid-1"));
    ASSERT_TRUE(document);
    EXPECT_STREQ(document->RootElement()->Value(), "vorlanSMSRequest");
    EXPECT_TRUE(document->RootElement()->Attribute("os"));
    std::string got = Parsed(temp, document.get());
    // The edited session sets no offset of its own, so the builder fills one in that depends on
    // the local time zone. It is read back from the document, while the second session's own 3600
    // must appear unchanged.
    const char* offset = document->RootElement()->FirstChildElement("session")->Attribute("utc_offset");
    ASSERT_TRUE(offset);
    std::string expected =
        "vorlanSMSRequest [('guid', 'guid-1')]\n"
        "session [('application', 'Vorlan DJ nuvio'), ('history_id', '12'), ('last_edit', '1700000500'), "
        "('last_submit', '1700000400'), ('name', 'Friday <set> & \"more\"\\n'), ('review_comment', ''), "
        "('review_playtime', '3600'), ('review_start_time', '1700000000'), ('utc_offset', '" +
        std::string(offset) +
        "')]\n"
        "entry [('artist', 'Art\u00efst'), ('bpm', '124.50'), ('name', 'Title with\\ttab'), "
        "('pellmarker_track', 'false'), ('recently_played', 'true'), ('start_playtime', '1700000100')]\n"
        "session [('application', 'Other App'), ('last_edit', '100'), ('last_submit', '200'), "
        "('utc_offset', '3600')]\n";
    EXPECT_EQ(got, expected);
    // Only the first two sessions were taken (the maximum), each released once.
    EXPECT_EQ(edited.releases, 1);
    EXPECT_EQ(submitted.releases, 1);
}

// Building the first request marks play 0 as sent through MarkEntrySent, so the second request,
// built from the same session, finds only play 1 left.
TEST(PlayDataRequest, LiveRequestSendsEachPlayOnce)
{
    nuvio_test::ScopedTempFolder temp("nuvio-request");
    CTestSession live;
    live.session->SetText(41, u"Live", false);
    live.AddPlay()->SetText(6, u"one", false);
    std::unique_ptr<TiXmlDocument> start(CMetadataHandler::BuildLiveRequest(&live, false, nullptr));
    EXPECT_EQ(Parsed(temp, start.get()), "vorlanSMSRequest []\nsession [('live_action', 'start'), ('name', 'Live')]\n"
                                         "entry [('name', 'one')]\n");
    live.AddPlay()->SetText(6, u"two", false);
    std::unique_ptr<TiXmlDocument> stop(CMetadataHandler::BuildLiveRequest(&live, true, nullptr));
    // No fill-ins in a live request, and the play sent before is not sent again.
    EXPECT_EQ(Parsed(temp, stop.get()), "vorlanSMSRequest []\nsession [('live_action', 'stop'), ('name', 'Live')]\n"
                                        "entry [('name', 'two')]\n");
    EXPECT_EQ(live.releases, 0);
}
