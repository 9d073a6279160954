// Audio CDs through a disc image (BIN/CUE, read by libcdio's image driver): the tracks and their
// records, sample-exact reads across sectors and cached blocks, and ejecting a disc while a track
// is held.
#include "formats/audio_cd.h"
#include "metadata/entry_fields.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace wave_test;

namespace {

std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// A two-track disc image: 2 s of a 440 Hz tone and 1 s of 1 kHz, 16-bit stereo little-endian.
class AudioCdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string raw = Path("disc.raw");
        ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + raw +
                          " synth 2 sine 440 synth 2 sine 660 : synth 1 sine 1000"))
            << "sox is needed";
        bytes = ReadFile(raw);
        ASSERT_EQ(bytes.size(), size_t(3 * 44100 * 4));
        WriteFile(Path("disc.bin"), bytes);
        std::string cue = "TITLE \"Nuvio Disc\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
        WriteFile(Path("disc.cue"), std::vector<uint8_t>(cue.begin(), cue.end()));
    }
    std::string Path(const char* name) { return (temp.Path() / name).string(); }
    float Sample(size_t frame, int channel) const
    {
        const uint8_t* p = bytes.data() + frame * 4 + size_t(channel) * 2;
        return float(int16_t(uint16_t(p[0] | p[1] << 8))) * 3.0518509e-5f;
    }

    nuvio_test::ScopedTempFolder temp{"nuvio-cd"};
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(AudioCdLength, SectorsToLengthText)
{
    EXPECT_EQ(CAudioCDTrackInfo::LengthText(4500), "01:00.00");
    EXPECT_EQ(CAudioCDTrackInfo::LengthText(150), "00:02.00");
    EXPECT_EQ(CAudioCDTrackInfo::LengthText(100), "00:01.33");
    EXPECT_EQ(CAudioCDTrackInfo::LengthText(4500 * 12 + 74), "12:00.98");
}

TEST(AudioCdDrives, NoDiscWithoutADriveOrImage)
{
    EXPECT_EQ(platform::AudioCdDisc::Open("/nonexistent/disc.cue"), nullptr);
    // Without a drive the manager finds nothing to announce.
    CAudioCDManager manager;
    if (platform::AudioCdDisc::ListDrives().empty()) {
        manager.DoWork();
        manager.Update();
        EXPECT_TRUE(manager.GetDiscs().empty());
    }
}

namespace {

// Drives as a test sets them: one status for every drive, a change flag taken by the first look, and
// the disc image that opening a drive gives (none: a disc without audio).
struct FakeDrives {
    std::vector<std::string> drives;
    platform::AudioCdDisc::DriveStatus status = platform::AudioCdDisc::DriveStatus::kNoDisc;
    bool changed = false;
    std::string image;
    int opens = 0;
    std::vector<std::string> ejected;
};

class FakeProbe : public CAudioCDDriveProbe {
public:
    explicit FakeProbe(FakeDrives* drives) : m_drives(drives) {}
    std::vector<std::string> ListDrives() override { return m_drives->drives; }
    platform::AudioCdDisc::DriveStatus GetStatus(const std::string&) override { return m_drives->status; }
    bool IsMediaChanged(const std::string&) override { return std::exchange(m_drives->changed, false); }
    std::unique_ptr<platform::AudioCdDisc> Open(const std::string&) override
    {
        ++m_drives->opens;
        return m_drives->image.empty() ? nullptr : platform::AudioCdDisc::Open(m_drives->image);
    }
    bool Eject(const std::string& drive) override
    {
        m_drives->ejected.push_back(drive);
        return true;
    }

private:
    FakeDrives* m_drives;
};

}  // namespace

TEST_F(AudioCdTest, DrivesAreWatchedThroughTheirStatusAndDiscsReachTheMainThread)
{
    using Status = platform::AudioCdDisc::DriveStatus;
    FakeDrives drives;
    // The image stands for the drive: a disc is known by its drive's name.
    drives.drives = {Path("disc.cue")};
    CAudioCDManager manager(std::make_unique<FakeProbe>(&drives));
    auto look = [&] {
        manager.DoWork();
        if (manager.GetPriority(0) > 0.0f)
            manager.Run();  // the main thread's task list runs the manager when something waits
    };

    look();  // empty drive
    EXPECT_TRUE(manager.GetDiscs().empty());
    EXPECT_EQ(drives.opens, 0);

    drives.status = Status::kNotReady;  // a disc going in
    look();
    EXPECT_EQ(drives.opens, 0);

    drives.status = Status::kDiscOk;
    drives.image = Path("disc.cue");
    manager.DoWork();
    EXPECT_GT(manager.GetPriority(0), 0.0f);
    manager.Run();
    EXPECT_EQ(manager.GetPriority(0), 0.0f);
    ASSERT_EQ(manager.GetDiscs().size(), 1u);
    const CAudioCD* first = manager.GetDiscs()[0];

    look();  // still in, unchanged: the disc is not read again
    EXPECT_EQ(drives.opens, 1);
    EXPECT_EQ(manager.GetDiscs()[0], first);

    drives.changed = true;  // swapped between two looks: the old disc goes, the new one comes
    look();
    EXPECT_EQ(drives.opens, 2);
    ASSERT_EQ(manager.GetDiscs().size(), 1u);

    // The eject asked on the main thread reaches the drive through the worker.
    EXPECT_FALSE(manager.RequestEject(uint16_t(manager.GetDiscs()[0]->GetDriveId() + 1)));
    EXPECT_TRUE(manager.RequestEject(manager.GetDiscs()[0]->GetDriveId()));
    EXPECT_TRUE(drives.ejected.empty()) << "the main thread never waits for the drive";
    look();
    EXPECT_EQ(drives.ejected, std::vector<std::string>{Path("disc.cue")});

    drives.status = Status::kNoDisc;  // ejected
    look();
    EXPECT_TRUE(manager.GetDiscs().empty());

    drives.status = Status::kDiscOk;  // a disc without audio is opened once, not at every look
    drives.image.clear();
    look();
    look();
    EXPECT_EQ(drives.opens, 3);
    EXPECT_TRUE(manager.GetDiscs().empty());

    drives.status = Status::kUnknown;  // a drive that cannot be asked is left alone
    drives.changed = true;
    drives.image = Path("disc.cue");
    look();
    EXPECT_EQ(drives.opens, 3);

    drives.status = Status::kDiscOk;  // the drive itself goes away with its disc
    look();
    ASSERT_EQ(manager.GetDiscs().size(), 1u);
    drives.drives.clear();
    look();
    EXPECT_TRUE(manager.GetDiscs().empty());
}

TEST(AudioCdDrives, TheStatusOfSomethingThatIsNoDriveIsUnknown)
{
    EXPECT_EQ(platform::AudioCdDisc::GetDriveStatus("/nonexistent/sr0"), platform::AudioCdDisc::DriveStatus::kUnknown);
    EXPECT_EQ(platform::AudioCdDisc::GetDriveStatus("/dev/null"), platform::AudioCdDisc::DriveStatus::kUnknown);
    EXPECT_FALSE(platform::AudioCdDisc::IsDriveMediaChanged("/dev/null"));
}

TEST_F(AudioCdTest, TracksAreListedAndReadSampleExact)
{
    std::unique_ptr<platform::AudioCdDisc> disc = platform::AudioCdDisc::Open(Path("disc.cue"));
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->GetTracks().size(), 2u);
    EXPECT_EQ(disc->GetTracks()[0].sectors, 150);
    EXPECT_EQ(disc->GetTracks()[1].firstSector, 150);
    EXPECT_EQ(disc->GetTracks()[1].sectors, 75);

    CAudioCDManager manager;
    CAudioCD* cd = manager.AddAudioCD(std::move(disc));
    ASSERT_NE(cd, nullptr);
    cd->ScanTracks();  // at once, or after the disc's own thread did
    EXPECT_EQ(cd->GetVolumeName(), u"Nuvio Disc");
    std::vector<CSongInfo*> tracks = cd->GetTrackList();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(Text(tracks[0]->GetText(kFieldTitle)), u"01 Audio Track");
    EXPECT_EQ(Text(tracks[1]->GetText(kFieldTitle)), u"02 Audio Track");
    EXPECT_EQ(Text(tracks[1]->GetText(kFieldAlbum)), u"Nuvio Disc");
    EXPECT_EQ(Text(tracks[1]->GetText(kFieldLengthText)), u"00:01.00");
    EXPECT_TRUE(tracks[0]->ArePropertiesKnown());
    EXPECT_FALSE(tracks[0]->IsFileBased());
    EXPECT_EQ(tracks[0]->GetSampleCount(), 2.0 * 44100);

    // Reads at frames that are not sector or block aligned, across the track's cached blocks.
    {
        CBufferReader* reader = CreateBufferReader(tracks[0], nullptr, false);
        struct Read {
            int64_t start;
            int count;
        } reads[] = {{0, 100}, {587, 3}, {49600, 20}, {88190, 10}, {88195, 20}};
        for (const Read& r : reads) {
            SCOPED_TRACE(r.start);
            std::vector<float> out(size_t(r.count) * 2, 9.0f);
            ASSERT_EQ(reader->ReadInterleaved(out.data(), r.start, r.count), r.count);
            for (int i = 0; i < r.count; ++i) {
                size_t frame = size_t(r.start + i);
                float left = frame < 88200 ? Sample(frame, 0) : 0.0f, right = frame < 88200 ? Sample(frame, 1) : 0.0f;
                ASSERT_EQ(out[2 * size_t(i)], left) << i;
                ASSERT_EQ(out[2 * size_t(i) + 1], right) << i;
            }
        }
        CBufferReader* second = CreateBufferReader(tracks[1], nullptr, false);
        std::vector<float> out(20);
        ASSERT_EQ(second->ReadInterleaved(out.data(), 5000, 10), 10);
        EXPECT_EQ(out[0], Sample(88200 + 5000, 0));
        delete second;

        // Ejecting the disc while a track is held: its reads (outside the cached block) are silence.
        manager.DeleteAudioCD(cd);
        std::vector<float> later(200, 9.0f);
        ASSERT_EQ(reader->ReadInterleaved(later.data(), 1000, 100), 100);
        for (float v : later)
            ASSERT_EQ(v, 0.0f);
        delete reader;
    }
    for (CSongInfo* t : tracks)
        t->Release();
    EXPECT_TRUE(manager.GetDiscs().empty());
}

TEST_F(AudioCdTest, DiscsAreFoundByDriveIdAndLockedAroundReads)
{
    CAudioCDManager manager;
    CAudioCD* first = manager.AddAudioCD(platform::AudioCdDisc::Open(Path("disc.cue")));
    CAudioCD* second = manager.AddAudioCD(platform::AudioCdDisc::Open(Path("disc.cue")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager.AddAudioCD(nullptr), nullptr);
    EXPECT_EQ(first->GetDriveId(), 1);
    EXPECT_EQ(second->GetDriveId(), 2);

    // The disc lock is the one every read of the disc takes.
    first->LockDisc();
    EXPECT_FALSE(first->GetSource()->lock.TryLock());
    EXPECT_TRUE(second->GetSource()->lock.TryLock());
    second->GetSource()->lock.Unlock();
    first->UnlockDisc();
    ASSERT_TRUE(first->GetSource()->lock.TryLock());
    first->GetSource()->lock.Unlock();

    // Only the disc with that id goes; an unknown id changes nothing.
    EXPECT_FALSE(manager.RemoveAudioCD(7));
    EXPECT_TRUE(manager.RemoveAudioCD(1));
    ASSERT_EQ(manager.GetDiscs().size(), 1u);
    EXPECT_EQ(manager.GetDiscs()[0], second);
    EXPECT_FALSE(manager.RemoveAudioCD(1));
    // Ids are not given twice while their disc is listed.
    CAudioCD* third = manager.AddAudioCD(platform::AudioCdDisc::Open(Path("disc.cue")));
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->GetDriveId(), second->GetDriveId());
    EXPECT_NE(third->GetDriveId(), 0);
}
