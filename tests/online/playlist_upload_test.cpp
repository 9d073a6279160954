// The play-data upload against a python stand-in of the playlist service on 127.0.0.1: batches of at
// most five sessions whose bodies decompress to the request document, the service's ids stored in the
// sessions, unnamed sessions sent again (after growing waits, and not for ever), a 404 reply with a body, a service that never answers, a live
// session from start to stop (also when it ends while its first request is on its way), and the same
// over HTTPS with and without the test's certificate authority (the identity then kept in a file only
// its owner reads).

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "online/submit_spins.h"
#include "online_test_support.h"
#include "tests/library/library_test_support.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace online_test;

namespace {

// Runs the uploader against a local server process and checks both ends: the server's log, with
// one line per request, and what the replies left in the history's sessions. A test starts the
// server, which fills in the address, makes sessions, and hands both to an uploader that works on
// another thread. It then polls for state 10 (the run has ended), state 9 (a live run between
// requests) or a file written by another process. The timing tests put in a clock of their own and
// count the worker's reads of it, so they can tell that the worker has gone round without sleeping
// for a fixed time.
struct Request {
    std::vector<int> sessions;
    std::string line;
};

// Reads the whole log afresh on each call. A log that does not exist yet gives an empty list, so
// tests can poll with this before the first request arrives.
std::vector<Request> ReadLog(const std::string& path)
{
    std::vector<Request> requests;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        Request request;
        request.line = line;
        size_t at = line.find("\"sessions\": [");
        if (at != std::string::npos) {
            // The searched key is 13 characters long, so the list starts at at + 13. For
            // "sessions": [3, 4] with at = 0 the bracket closes at 17, which leaves 17 - 0 - 13 =
            // 4 characters, "3, 4"; stoi skips the space before the 4.
            std::istringstream list(line.substr(at + 13, line.find(']', at) - at - 13));
            std::string item;
            while (std::getline(list, item, ','))
                if (!item.empty())
                    request.sessions.push_back(std::stoi(item));
        }
        requests.push_back(request);
    }
    return requests;
}

// A missing text becomes an empty one, so a comparison fails in the ordinary way instead of
// building a string from a null pointer.
std::u16string Text(const char16_t* text) { return text ? text : u""; }

// The bus for the length of a test, made before the history, which registers on it; the preferences
// live in the test's own home.
struct BusScope {
    // The home is switched before the singletons are made. At the end the destructor's body runs
    // before the member is destroyed, so the singletons go while the home folder object still
    // exists.
    BusScope()
    {
        home.UseAsHome();
        nuvio_test::CreateBusSingletons();
    }
    ~BusScope() { nuvio_test::DeleteBusSingletons(); }
    TempFolder home;
};

class PlaylistUploadTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder();
        ASSERT_FALSE(folder.empty());
        // xdg-open as the tests see it: notes the address it was given.
        const std::string shim = folder + "/xdg-open";
        // Writes one line per argument and appends, so comparing the file with a single address
        // and newline also shows that the opener ran once with one argument. The temporary stream
        // closes at the end of the statement, before chmod and before anything can run the script.
        std::ofstream(shim) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << folder << "/opened'\n";
        chmod(shim.c_str(), 0755);
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        // The uploader goes first because it points at the history and talks to the server.
        // Messages it left queued are delivered while the bus, a member of the fixture, still
        // exists, and the folder is removed last because the server and the opener write into it.
        uploader.reset();
        server.reset();
        DeliverQueuedMessages();
        setenv("PATH", oldPath.c_str(), 1);
        Shell("rm -rf '" + folder + "'");
    }

    // Returns once the port file exists, so a test that starts a second server in the same folder
    // must delete the old port file first, or it would read the old port. Only scheme, host and
    // port are overwritten; a time-out or certificate file set in the address stays.
    void StartServer(const std::string& mode, bool tls = false)
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(NUVIO_SOURCE_DIR) + "/tests/online/playlist_server.py",
                                         "--port-file",
                                         folder + "/port",
                                         "--log",
                                         folder + "/log",
                                         "--mode",
                                         mode};
        if (tls) {
            // The certificate names the IP address because the tests connect by address and not by
            // host name. It is self-signed, so the same file can serve as the authority, and
            // -nodes leaves the key without a passphrase that the server would have to ask for.
            ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            folder + "/key.pem' -out '" + folder + "/cert.pem' >/dev/null 2>&1"),
                      0);
            argv.insert(argv.end(), {"--cert", folder + "/cert.pem", "--key", folder + "/key.pem"});
        }
        server = std::make_unique<Child>(argv);
        ASSERT_TRUE(WaitFor([&] { return FileExists(folder + "/port"); })) << "the python stand-in did not start";
        address.scheme = tls ? "https" : "http";
        address.host = "127.0.0.1";
        address.port = ReadFile(folder + "/port");
    }

    // Gives each session exactly one play: adding a song opens a session, its pointer is taken
    // while it is still open, and ending it makes the next song open another. The file names run
    // a.mp3, b.mp3 and so on, starting again at a on each call.
    std::vector<CSongReviewSession*> MakeSessions(int count)
    {
        std::vector<CSongReviewSession*> sessions;
        for (int i = 0; i < count; ++i) {
            history.AddSongToOpenSession(
                songs.Make((u"/music/" + std::u16string(1, char16_t(u'a' + i)) + u".mp3").c_str()));
            sessions.push_back(history.GetOpenSession());
            history.EndCurrentSession();
        }
        return sessions;
    }

    // Runs a batch upload to its end. Returns: the uploader's error ("" for none).
    std::u16string RunBatch(const std::vector<CSongReviewSession*>& sessions)
    {
        // The new uploader takes the address as it stands now, so changes to it must come before
        // this call. On a second call the new one is built before the old one is destroyed.
        uploader = std::make_unique<CSubmitSpins>(false, &history, address);
        uploader->StartSubmission(sessions);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WaitFor([&] { return uploader->GetState() == 10; })) << "the upload did not end";
        return uploader->GetError();
    }

    std::string folder, oldPath;
    std::unique_ptr<Child> server;
    PlaylistServiceAddress address;
    // The order of the members matters: the bus is built before the history that registers on it,
    // and the uploader, which points at the history, comes last and so is destroyed first.
    BusScope bus;
    CSongReviewManager history;
    SongPool songs;
    std::unique_ptr<CSubmitSpins> uploader;
};

TEST_F(PlaylistUploadTest, SevenSessionsGoInTwoRequestsAndGetTheirIds)
{
    for (const char* mode : {"ok", "chunked"}) {
        SCOPED_TRACE(mode);
        // Both rounds share one folder. The old log would spoil the count of requests, the old
        // port file would end the wait for the new server at once, and the old opened file would
        // satisfy the check on the link.
        Shell("rm -f '" + folder + "/log' '" + folder + "/port' '" + folder + "/opened'");
        StartServer(mode);
        std::vector<CSongReviewSession*> sessions = MakeSessions(7);
        EXPECT_EQ(RunBatch(sessions), u"");
        std::vector<Request> requests = ReadLog(folder + "/log");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].sessions.size(), 5u);
        EXPECT_EQ(requests[1].sessions.size(), 2u);
        for (const Request& request : requests) {
            EXPECT_NE(request.line.find("\"path\": \"/data\""), std::string::npos);
            EXPECT_NE(request.line.find("\"declaration\": true"), std::string::npos);
            EXPECT_NE(request.line.find("\"root\": \"vorlanSMSRequest\""), std::string::npos);
            EXPECT_NE(request.line.find("\"trailing_zeros\": 2"), std::string::npos);
            EXPECT_NE(request.line.find("\"Content-Type\": \"application/octet-stream\""), std::string::npos);
            EXPECT_NE(request.line.find("\"entries\": [1"), std::string::npos);  // each session's play
        }
        for (CSongReviewSession* session : sessions) {
            // The expected id is built from the session's own review id, so an id stored in the
            // wrong session shows up: review id 12 has to end with S-12 in field 55.
            const std::string id = "S-" + std::to_string(session->GetInt(kReviewId));
            EXPECT_EQ(Text(session->GetText(55)), std::u16string(id.begin(), id.end()));
            EXPECT_TRUE(session->GetData().HasValue(56));
        }
        // Plain http: the identity in the reply is not taken.
        EXPECT_EQ(history.GetAccountId(), nullptr);
        // The opener is a process of its own and may write after the upload has reached its end,
        // hence the wait. The comparison then shows that two requests led to one opened link.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(folder + "/opened").size() > 0; }));
        EXPECT_EQ(ReadFile(folder + "/opened"), "https://playlists.example.test/p/7\n");
        uploader.reset();
        server.reset();
    }
}

// One request straight through the HTTP layer: numeric status, chunked replies, the size cap.
TEST_F(PlaylistUploadTest, RepliesAreReadWholeAndJudgedByTheirStatusNumber)
{
    struct Case {
        const char* mode;
        size_t cap;
        int result;
    };
    // Result 4 is an accepted reply, 5 the 404 reply and 6 a reply larger than the cap. The cap of
    // 40 bytes is tried with both kinds of reply because a chunked one does not announce its
    // length beforehand, so it has to be counted as it comes in.
    for (Case c : {Case{"ok", 1 << 20, 4}, Case{"chunked", 1 << 20, 4}, Case{"status404", 1 << 20, 5},
                   Case{"ok", 40, 6}, Case{"chunked", 40, 6}}) {
        SCOPED_TRACE(std::string(c.mode) + " cap " + std::to_string(c.cap));
        Shell("rm -f '" + folder + "/port'");
        StartServer(c.mode);
        platform::HttpOptions options;
        options.maxReplyBytes = c.cap;
        CHTTPRequestCurl request(options);
        ASSERT_EQ(request.Open("http", "127.0.0.1", address.port.c_str(), "/data"), 7);
        request.SetHeader("Content-Type", "application/octet-stream");
        request.SetBody({'x'});
        int sent = 0;
        // Send is polled: 0 means not done yet, and the last value is kept in sent. Only a 1 leads
        // on to Receive, which answers 2 while the reply is still coming; any other value from
        // Send is taken as the final result.
        ASSERT_TRUE(WaitFor([&] { return (sent = request.Send()) != 0; }));
        std::string reply;
        int result = 2;
        if (sent == 1) {
            ASSERT_TRUE(WaitFor([&] { return (result = request.Receive(&reply)) != 2; }));
        } else {
            result = sent;
        }
        EXPECT_EQ(result, c.result);
        // Results 4 and 5 must both hand over the body from its beginning; the text compared is 19
        // characters long, including the space. What is left in reply after the cap was passed is
        // not looked at.
        if (c.result != 6) {
            EXPECT_EQ(reply.substr(0, 19), "<vorlanSMSResponse ");
        }
        request.Close();
        server.reset();
    }
}

TEST(PlaylistLinkTest, OnlyPlainWebAddressesAreOpened)
{
    struct Case {
        std::string link;
        bool safe;
    };
    // The link ends up as an argument of xdg-open. The refused cases are other schemes, a newline
    // or space inside the address, a leading dash that would read as an option, a scheme with no
    // host, and a length of 3021 characters.
    for (const Case& c : {Case{"https://playlists.example.test/p/7", true}, Case{"http://example.test/a?b=c", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"https://example.test/\n--new-window", false}, Case{"https://example.test/a b", false},
                          Case{"-https://example.test", false}, Case{"https://", false},
                          Case{"https://example.test/" + std::string(3000, 'a'), false}}) {
        EXPECT_EQ(CSubmitSpins::IsSafeLink(c.link), c.safe) << c.link;
    }
}

TEST_F(PlaylistUploadTest, SessionsTheReplyDoesNotNameAreSentAgain)
{
    StartServer("partial3");
    // A known identity stays off a connection that is not TLS.
    history.SetAccountId(new char16_t[6]{u'k', u'n', u'o', u'w', u'n', 0});
    std::vector<CSongReviewSession*> sessions = MakeSessions(5);
    EXPECT_EQ(RunBatch(sessions), u"");
    std::vector<Request> requests = ReadLog(folder + "/log");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].line.find("\"guid\": null"), std::string::npos);
    EXPECT_EQ(requests[0].sessions.size(), 5u);
    // The first reply names three of the five sessions, so the second request must hold just those
    // at positions 3 and 4, in the same order.
    std::vector<int> resent(requests[0].sessions.begin() + 3, requests[0].sessions.end());
    EXPECT_EQ(requests[1].sessions, resent);
}

TEST_F(PlaylistUploadTest, A404ReplyWithABodyIsRead)
{
    StartServer("status404");
    std::vector<CSongReviewSession*> sessions = MakeSessions(1);
    // The status alone does not make the upload fail: the 404 reply has a body with the ids, and
    // the session is given its id from it.
    EXPECT_EQ(RunBatch(sessions), u"");
    EXPECT_EQ(Text(sessions[0]->GetText(55)).substr(0, 2), u"S-");
}

TEST_F(PlaylistUploadTest, AServiceThatNeverAnswersEndsInACommunicationErrorWithinTheTimeOut)
{
    StartServer("never");
    address.timeoutMs = 800;
    std::vector<CSongReviewSession*> sessions = MakeSessions(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunBatch(sessions), u"communication error");
    // RunBatch itself would wait up to 30 seconds, so this tighter bound is what ties the end of
    // the run to the 800 ms time-out, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(sessions[0]->GetData().HasValue(55));
}

TEST_F(PlaylistUploadTest, PlainHttpGoesOnlyToLoopback)
{
    address.scheme = "http";
    address.host = "example.com";
    address.port = "80";
    std::vector<CSongReviewSession*> sessions = MakeSessions(1);
    EXPECT_EQ(RunBatch(sessions), u"communication error");
}

TEST_F(PlaylistUploadTest, HttpsPassesWithItsCertificateAuthorityAndFailsWithout)
{
    StartServer("ok", true);
    address.identityFile = folder + "/identity";
    std::vector<CSongReviewSession*> sessions = MakeSessions(1);
    // The system's authorities do not know the test's certificate.
    EXPECT_EQ(RunBatch(sessions), u"communication error");
    // The connection fails during the TLS handshake, before any request is sent, so the server has
    // logged nothing. This is also why the log holds two requests, not three, at the end of the
    // test.
    EXPECT_FALSE(FileExists(folder + "/log"));
    EXPECT_EQ(history.GetAccountId(), nullptr);

    // The self-signed certificate acts as its own authority. The same session can be sent again
    // because the failed run stored no id in it.
    address.caFile = folder + "/cert.pem";
    EXPECT_EQ(RunBatch(sessions), u"");
    EXPECT_TRUE(sessions[0]->GetData().HasValue(55));
    EXPECT_EQ(Text(history.GetAccountId()), u"svc-identity-7");
    struct stat st {};
    ASSERT_EQ(stat(address.identityFile.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CSubmitSpins::LoadIdentity(address.identityFile), u"svc-identity-7");

    // The next request carries the identity.
    EXPECT_EQ(RunBatch(MakeSessions(1)), u"");
    std::vector<Request> requests = ReadLog(folder + "/log");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].line.find("\"guid\": \"svc-identity-7\""), std::string::npos);
}

TEST_F(PlaylistUploadTest, ALiveSessionStartsUpdatesAndStops)
{
    StartServer("ok");
    CSongReviewEntry* first = history.AddSongToOpenSession(songs.Make(u"/music/first.mp3"));
    // The layout has no bar of the upload's own: the status bar shows that the live run goes on.
    CGUIProgressBarWithText statusWidget;
    CStatusBarManager statusBar(&statusWidget);
    gStatusBarManager = &statusBar;
    uploader = std::make_unique<CSubmitSpins>(true, &history, address);
    uploader->StartLiveSession();
    // State 9 comes after the reply to the start request, when the live run is waiting for
    // something to report.
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 9; }));
    ASSERT_EQ(ReadLog(folder + "/log").size(), 1u);
    statusBar.Run();
    EXPECT_EQ(statusWidget.GetMessage().substr(0, 22), u"Live playlist upload: ");

    history.AddSongToOpenSession(songs.Make(u"/music/second.mp3"));
    // Sent after the second play is in the open session, so the worker can find it there when it
    // builds the update.
    SendAppMessage(kUpdateLiveSubmission, reinterpret_cast<intptr_t>(first), nullptr);
    ASSERT_TRUE(WaitFor([&] { return ReadLog(folder + "/log").size() == 2; }, 5))
        << "state " << uploader->GetState() << " error " << uploader->GetError().size();
    // The server logs a request before the uploader has dealt with the reply, so the log alone
    // does not show that the run is idle again. Ending the session sooner would turn this into the
    // case of the next test.
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 9; }));

    history.EndCurrentSession();
    SendAppMessage(kSessionEnding, 0, &history);
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 10; }));
    std::vector<Request> requests = ReadLog(folder + "/log");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].line.find("\"live_action\": [\"start\"]"), std::string::npos);
    EXPECT_NE(requests[0].line.find("\"entries\": [1]"), std::string::npos);
    EXPECT_NE(requests[1].line.find("\"entries\": [1]"), std::string::npos);  // only the new play
    EXPECT_NE(requests[2].line.find("\"live_action\": [\"stop\"]"), std::string::npos);
    EXPECT_EQ(uploader->GetError(), u"");
    // The link opens once, after the first reply.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(folder + "/opened").size() > 0; }));
    EXPECT_EQ(ReadFile(folder + "/opened"), "https://playlists.example.test/p/7\n");
    // The widget and the status bar are locals that die before TearDown runs, so the uploader must
    // be gone and the global pointer cleared while they still exist.
    uploader.reset();
    gStatusBarManager = nullptr;
}

TEST_F(PlaylistUploadTest, ALiveSessionEndedWhileItsFirstRequestIsOnItsWayStillSendsTheStop)
{
    StartServer("holdfirst");
    history.AddSongToOpenSession(songs.Make(u"/music/first.mp3"));
    uploader = std::make_unique<CSubmitSpins>(true, &history, address);
    uploader->StartLiveSession();
    // The request is in the log but its reply is held back, so whatever follows happens while the
    // first request is still under way.
    ASSERT_TRUE(WaitFor([&] { return ReadLog(folder + "/log").size() == 1; }));
    // The DJ plays one more track and ends the session before the service has answered.
    history.AddSongToOpenSession(songs.Make(u"/music/last.mp3"));
    history.EndCurrentSession();
    SendAppMessage(kSessionEnding, 0, &history);
    // Creating this file, even empty, lets the server send the reply it was holding.
    std::ofstream(folder + "/log.release") << "";
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 10; }, 10));
    std::vector<Request> requests = ReadLog(folder + "/log");
    // Two requests, not three: the last play travels with the stop and gets no update of its own.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].line.find("\"live_action\": [\"start\"]"), std::string::npos);
    EXPECT_NE(requests[1].line.find("\"live_action\": [\"stop\"]"), std::string::npos);
    EXPECT_NE(requests[1].line.find("\"entries\": [1]"), std::string::npos);  // the last play
    EXPECT_EQ(uploader->GetError(), u"");
}

TEST_F(PlaylistUploadTest, ALiveSessionDeletedWhileIdleEndsTheRun)
{
    StartServer("ok");
    history.AddSongToOpenSession(songs.Make(u"/music/first.mp3"));
    uploader = std::make_unique<CSubmitSpins>(true, &history, address);
    uploader->StartLiveSession();
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 9; }));
    history.RemoveSessionLocked(history.GetOpenSession());
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 10; }));
    EXPECT_EQ(uploader->GetError(), u"session deleted");
    // The count stays at the start request: with its session gone, the run ends without sending a
    // stop.
    EXPECT_EQ(ReadLog(folder + "/log").size(), 1u);
}

// The upload's clock, driven by the test; it counts the worker's looks at it.
std::atomic<uint32_t> g_uploadClock{1000};
std::atomic<int> g_workerLooks{0};
// Not atomic, so it must be set before an uploader starts its worker; UploadClockScope does this
// before it installs the clock.
std::thread::id g_testThread;

uint32_t UploadClock()
{
    // Reads by the test thread are left out, so a rise in the count shows that another thread has
    // looked at the clock.
    if (std::this_thread::get_id() != g_testThread)
        ++g_workerLooks;
    return g_uploadClock.load();
}

struct FinishWatch : CMessageReceiver {
    FinishWatch() { RegisterForAppMessage(kFinishedSubmission, this); }
    ~FinishWatch() override { UnregisterFromAppMessage(kFinishedSubmission, this); }
    bool Receive(int message, intptr_t, void*) override
    {
        // The comparison adds 1 for the awaited message and 0 for any other.
        finished += message == kFinishedSubmission;
        return false;
    }
    int finished = 0;
};

struct UploadClockScope {
    UploadClockScope()
    {
        g_testThread = std::this_thread::get_id();
        SetMillisecondSource(&UploadClock);
    }
    ~UploadClockScope() { SetMillisecondSource(nullptr); }
};

TEST_F(PlaylistUploadTest, AnErrorLateInTheRunStaysShownBeforeTheRunEnds)
{
    StartServer("never");
    // The time-out passes although the test holds its clock still, so it does not run on the
    // millisecond source replaced here.
    address.timeoutMs = 300;
    UploadClockScope clock;
    FinishWatch watch;
    std::vector<CSongReviewSession*> sessions = MakeSessions(1);
    g_uploadClock = 1000;
    uploader = std::make_unique<CSubmitSpins>(false, &history, address);
    // The service keeps silent long after the upload began.
    g_uploadClock = 60000;
    uploader->StartSubmission(sessions);
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 10; }));
    EXPECT_EQ(uploader->GetError(), u"communication error");
    // Two more looks at the clock: the worker has been through the end state at least once.
    const int looks = g_workerLooks;
    ASSERT_TRUE(WaitFor([&] {
        DeliverQueuedMessages();
        // The wait also ends when the message arrives too early, so that failure is reported by
        // the check below and not as a time-out.
        return g_workerLooks >= looks + 2 || watch.finished > 0;
    }));
    DeliverQueuedMessages();
    EXPECT_EQ(watch.finished, 0) << "the error was taken away as soon as it was shown";
    // 3001 ms after the error appeared at 60000, the run may finish and send its message, once.
    g_uploadClock = 63001;
    EXPECT_TRUE(WaitFor([&] {
        DeliverQueuedMessages();
        return watch.finished == 1;
    }));
}

TEST_F(PlaylistUploadTest, AServiceThatNeverAcknowledgesIsAskedAgainAfterLongerWaitsThenLeft)
{
    StartServer("noack");
    UploadClockScope clock;
    g_uploadClock = 1000;
    std::vector<CSongReviewSession*> sessions = MakeSessions(2);
    uploader = std::make_unique<CSubmitSpins>(false, &history, address);
    uploader->StartSubmission(sessions);
    // With the clock held, a reply that acknowledges nothing is followed by a wait, not by the next
    // request; the wait doubles each time.
    uint32_t delay = 1000;
    // The waits are 1000, 2000 and 4000 ms, so the clock goes from 1000 to 8000 over the three
    // rounds.
    for (int sent = 1; sent <= 3; ++sent, delay *= 2) {
        SCOPED_TRACE(sent);
        ASSERT_TRUE(WaitFor([&] {
            return uploader->GetRequestCount() > sent ||
                   (uploader->GetState() == 1 && uploader->GetRequestCount() == sent);
        }));
        // For a wait of 1000 the clock moves by 999 and then by 1. The check at the top of each
        // pass sees no new request at 0 and at 999 ms, so a request sent even one millisecond
        // early fails the test.
        for (uint32_t step : {delay - 1, 1u}) {
            const int looks = g_workerLooks;
            // Two looks, because the first may belong to a pass the worker began before the clock
            // was moved.
            ASSERT_TRUE(WaitFor([&] { return g_workerLooks >= looks + 2 || uploader->GetRequestCount() > sent; }));
            ASSERT_EQ(uploader->GetRequestCount(), sent) << "sent again without waiting";
            g_uploadClock += step;
        }
    }
    // The clock is not moved again after the third wait, so the fourth unacknowledged reply has to
    // end the run without another wait.
    ASSERT_TRUE(WaitFor([&] { return uploader->GetState() == 10; })) << "the upload did not end";
    EXPECT_EQ(uploader->GetError(), u"response formatted incorrectly");
    EXPECT_EQ(ReadLog(folder + "/log").size(), 4u);
    EXPECT_FALSE(sessions[0]->GetData().HasValue(55));
}

}  // namespace
