// The mix recorder: a recording of the rendered master equals the master after quantisation; WAV and
// AIFF files that ffprobe and python's wave/aifc read with the right rate, channels, bits and length;
// byte order, numbering per extension, saving into "Recording" and the hand-over to the library;
// splitting at a small size; a full ring and a full disk; a recording killed with SIGKILL, which the
// next run keeps and offers for saving.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/fader.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/native_mixer.h"
#include "audio/record_send.h"
#include "audio/recording_manager.h"
#include "bus/app_hooks.h"
#include "audio/usb_device_link.h"
#include "foundation/support_folder.h"
#include "tests/audio/tone_decks.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/null_mixer_host.h"
#include "tests/support/temp_folder.h"

namespace {

struct SavedRecording {
    std::string path;
    std::u16string title;
    bool addToLibrary = false;
};

class RecordingHooks : public CNullAudioHooks {
public:
    void OnRecordingSaved(const char16_t* path, const char16_t* title, bool addToLibrary) override
    {
        char* utf8 = CWideString(path).ToUTF8();
        saved.push_back({utf8, title, addToLibrary});
        delete[] utf8;
    }
    std::vector<SavedRecording> saved;
};

std::string RunShell(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buffer[512];
    while (p && fgets(buffer, sizeof buffer, p))
        out += buffer;
    if (p)
        pclose(p);
    return out;
}

// "rate channels bits frames" as ffprobe sees the file.
std::string Probe(const std::string& path)
{
    return RunShell("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bits_per_sample,"
                    "duration_ts -of csv=p=0 '" +
                    path + "'");
}

// "rate channels bits frames" as python's wave or aifc module reads the file.
std::string PythonReads(const std::string& path)
{
    const char* script = "import sys, warnings\nwarnings.simplefilter('ignore')\nimport wave, aifc\n"
                         "p = sys.argv[1]\nm = wave if p.endswith('.wav') else aifc\nf = m.open(p, 'rb')\n"
                         "print(f.getframerate(), f.getnchannels(), 8 * f.getsampwidth(), f.getnframes(), "
                         "len(f.readframes(f.getnframes())) // (f.getnchannels() * f.getsampwidth()))";
    return RunShell("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + path + "'");
}

// "title comment" of an AIFF file's ID3 chunk as mutagen reads it, the comment cut to its first 9
// characters ("Recorded " before the date and time).
std::string AiffTags(const std::string& path)
{
    return RunShell("/usr/bin/python3 -c \"import mutagen.aiff,sys; t=mutagen.aiff.AIFF(sys.argv[1]).tags; "
                    "print(t['TIT2'], t.getall('COMM')[0].text[0][:9])\" '" +
                    path + "'");
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::string text = ReadTextFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t LE32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// `frames` 16-bit stereo frames counting up from `start`, so gaps and repeats show.
std::vector<uint8_t> Ramp16(int start, int frames)
{
    std::vector<uint8_t> pcm(4 * static_cast<size_t>(frames));
    for (int i = 0; i < 2 * frames; ++i) {
        uint16_t v = static_cast<uint16_t>(start * 2 + i);
        pcm[2 * i] = static_cast<uint8_t>(v);
        pcm[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return pcm;
}

class RecorderTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        folder.UseAsHome();
        InitSupportFolder();
        support = GetSupportFolderPath().ToUTF8();
        SetAudioHooks(&hooks);
        SetAppHooks(&statusBar);
    }
    void TearDown() override
    {
        SetAppHooks(nullptr);
        SetAudioHooks(nullptr);
        delete[] support;
        BusTest::TearDown();
    }
    std::string Temp(const std::string& name) const { return std::string(support) + "/Recording temp/" + name; }
    std::string Saved(const std::string& name) const { return std::string(support) + "/Recording/" + name; }

    TempFolder folder;
    char* support = nullptr;
    RecordingHooks hooks;
    CStatusTextAppHooks statusBar;  // where the recorder's texts arrive
    CUSBDeviceLink link;
};

}  // namespace

TEST_F(RecorderTest, RecordsTheRenderedMasterSampleForSample)
{
    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d)
        decks.Load(d, 300.0 + 170.0 * d, 0.4f);
    SetAudioDeckProvider(&decks);
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    for (int d = 0; d < 4; ++d)
        graph.GetChannel(d).lineFader->SetValue(1.0f);
    CMixRender render;
    render.SetGraph(&graph);
    render.AllocateMixBuffers(512);
    render.SetDisconnected(false);

    CRecordingManager recorder(&link);
    recorder.SetSource(1, 0);
    render.SetRecorder(&recorder);
    graph.GetRecordTap()->SetRecorder(&recorder);
    recorder.Start();
    ASSERT_TRUE(recorder.IsRecording());
    EXPECT_TRUE(recorder.StoresAudio(1, 0, 16));  // the render keeps its full path while recording

    float data[4][512] = {};
    AudioChannelBuffers out, none;
    out.channelCount = 4;
    for (int c = 0; c < 4; ++c)
        out.channels[c] = data[c];
    std::vector<int16_t> expected;
    float peak = 0.0f;
    for (int b = 0; b < 60; ++b) {
        render.RenderInternalMix(512, &none, &out, 0);
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c) {
                expected.push_back(static_cast<int16_t>(static_cast<int32_t>(data[c][i] * 32767.0f)));
                peak = std::max(peak, std::fabs(data[c][i]));
            }
    }
    recorder.Stop();
    ASSERT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);  // the master limiter stays out of the way

    std::string path = Temp("Vorlan Recording 1.wav");
    std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 44 + 2 * expected.size());
    std::vector<int16_t> recorded((file.size() - 44) / 2);
    std::memcpy(recorded.data(), file.data() + 44, file.size() - 44);
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(Probe(path), "44100,2,16,30720\n");
    EXPECT_NEAR(recorder.GetRecordedMs(), 30720 * 1000.0 / 44100.0, 1e-6);
    SetAudioDeckProvider(nullptr);
}

TEST_F(RecorderTest, WritesReadableWavAndAiffInEitherDepth)
{
    struct Case {
        int fileFormat;
        int formatCode;
        const char* name;
        uint8_t stored[3];  // how the pushed sample 56 34 12 (or 34 12) lands in the file
    };
    const Case cases[] = {
        {CRecordingManager::kFileFormatWav, 1, "Vorlan Recording 1.wav", {0x34, 0x12, 0}},
        {CRecordingManager::kFileFormatWav, 2, "Vorlan Recording 1.wav", {0x56, 0x34, 0x12}},
        {CRecordingManager::kFileFormatAiff, 1, "Vorlan Recording 1.aif", {0x12, 0x34, 0}},
        {CRecordingManager::kFileFormatAiff, 2, "Vorlan Recording 1.aif", {0x12, 0x34, 0x56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " format code " + std::to_string(c.formatCode));
        const int bits = c.formatCode == 2 ? 24 : 16;
        const int sample = bits / 8;
        const int frames = 1001;
        std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2 * sample);
        for (size_t i = 0; i < pcm.size(); i += sample) {
            const uint8_t pattern[3] = {0x56, 0x34, 0x12};
            std::memcpy(&pcm[i], sample == 3 ? pattern : pattern + 1, sample);
        }
        CRecordingManager recorder(&link);
        recorder.SetWriterThreadForTesting(false);
        recorder.SetFileFormat(c.fileFormat);
        recorder.SetSource(c.formatCode, 0);
        recorder.Start();
        recorder.PushSamples(c.formatCode, 0, pcm.data(), 500, 2, bits);
        recorder.ProcessStep();
        recorder.PushSamples(c.formatCode, 0, pcm.data(), frames - 500, 2, bits);
        recorder.PushSamples(c.formatCode == 1 ? 2 : 1, 0, pcm.data(), 77, 2, c.formatCode == 1 ? 24 : 16);
        recorder.PushSamples(c.formatCode, 3, pcm.data(), 77, 2, bits);  // another source
        recorder.Stop();

        std::string path = Temp(c.name);
        std::vector<uint8_t> file = ReadBytes(path);
        const uint32_t data = static_cast<uint32_t>(frames * 2 * sample);
        if (c.fileFormat == CRecordingManager::kFileFormatWav) {
            ASSERT_EQ(file.size(), 44u + data);
            EXPECT_EQ(LE32(file, 4), data + 36);
            EXPECT_EQ(LE32(file, 28), 44100u * 2 * sample);  // byte rate
            EXPECT_EQ(file[32], 2 * sample);                 // block align
            EXPECT_EQ(LE32(file, 40), data);
            EXPECT_EQ(0, std::memcmp(&file[44], c.stored, sample));
        } else {
            EXPECT_EQ(BE32(file, 4), file.size() - 8);  // FORM covers the sound and the ID3 chunk
            EXPECT_EQ(file.size() % 2, 0u);
            const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(0, std::memcmp(&file[28], rate, 10));
            EXPECT_EQ(BE32(file, 22), static_cast<uint32_t>(frames));
            EXPECT_EQ(BE32(file, 42), data + 8);
            EXPECT_EQ(0, std::memcmp(&file[54], c.stored, sample));
            ASSERT_GE(file.size(), 54u + data + 18);
            EXPECT_EQ(0, std::memcmp(&file[54 + data], "ID3 ", 4));
            EXPECT_EQ(0, std::memcmp(&file[54 + data + 8], "ID3\x03", 4));
            EXPECT_EQ(AiffTags(path), "Vorlan Recording 1 Recorded \n");
        }
        std::string expected =
            "44100 2 " + std::to_string(bits) + " " + std::to_string(frames) + " " + std::to_string(frames) + "\n";
        EXPECT_EQ(PythonReads(path), expected);
        EXPECT_EQ(Probe(path), "44100,2," + std::to_string(bits) + "," + std::to_string(frames) + "\n");
        std::remove(path.c_str());  // the next case's take gets number 1 again
    }
}

TEST_F(RecorderTest, NumbersPerExtensionAndSavesIntoTheRecordingFolder)
{
    std::string recordings = std::string(support) + "/Recording";
    mkdir(recordings.c_str(), 0755);
    WriteTextFile(Saved("Vorlan Recording 1.wav"), "x");
    WriteTextFile(Saved("Vorlan Recording 2.wav"), "x");
    CRecordingManager recorder(&link);
    recorder.SetWriterThreadForTesting(false);
    recorder.SetSource(1, 0);
    EXPECT_TRUE(recorder.GetDefaultName() == u"Vorlan Recording 3");
    recorder.SetFileFormat(CRecordingManager::kFileFormatAiff);
    EXPECT_TRUE(recorder.GetDefaultName() == u"Vorlan Recording 1");

    std::vector<uint8_t> pcm = Ramp16(0, 256);
    struct Case {
        int fileFormat;
        const char16_t* name;
        const char* temp;    // the file Start makes
        const char* result;  // the saved file; empty: refused
    };
    const Case cases[] = {
        {CRecordingManager::kFileFormatWav, u"Friday set", "Vorlan Recording 3.wav", "Friday set.wav"},
        {CRecordingManager::kFileFormatAiff, u"Take.WAV", "Vorlan Recording 1.aif", "Take.WAV"},
        {CRecordingManager::kFileFormatAiff, u"Take.WAV", "Vorlan Recording 1.aif", "Take (2).WAV"},
        // A refused name leaves the take unsaved in "Recording temp": the next take takes another number.
        {CRecordingManager::kFileFormatWav, u"../escape", "Vorlan Recording 3.wav", ""},
        {CRecordingManager::kFileFormatWav, u"..", "Vorlan Recording 4.wav", ""},
        {CRecordingManager::kFileFormatWav, u"", "Vorlan Recording 5.wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        recorder.SetFileFormat(c.fileFormat);
        recorder.Start();
        char* current = recorder.GetCurrentFilePath().ToUTF8();
        EXPECT_EQ(std::string(current), Temp(c.temp));
        delete[] current;
        recorder.PushSamples(1, 0, pcm.data(), 256, 2, 16);
        size_t before = hooks.saved.size();
        CWideString saved = recorder.SaveAs(c.name, true);
        if (!*c.result) {
            EXPECT_EQ(saved.GetLength(), 0);
            EXPECT_EQ(hooks.saved.size(), before);
            EXPECT_TRUE(Exists(Temp(c.temp)));  // left where it was
            continue;
        }
        ASSERT_EQ(hooks.saved.size(), before + 1);
        EXPECT_EQ(hooks.saved.back().path, Saved(c.result));
        EXPECT_TRUE(hooks.saved.back().addToLibrary);
        EXPECT_TRUE(Exists(Saved(c.result)));
        EXPECT_FALSE(Exists(Temp(c.temp)));
        if (c.fileFormat == CRecordingManager::kFileFormatAiff) {
            // The saved take already carries its name in its own tag (in place of its shorter number),
            // with the comment of when it was recorded, and its sound as it was.
            EXPECT_EQ(AiffTags(Saved(c.result)), "Take Recorded \n");
            const std::vector<uint8_t> file = ReadBytes(Saved(c.result));
            ASSERT_GE(file.size(), 8u);
            EXPECT_EQ(BE32(file, 4), file.size() - 8);
            EXPECT_EQ(PythonReads(Saved(c.result)), "44100 2 16 256 256\n");
        }
    }
    EXPECT_FALSE(Exists(std::string(support) + "/escape.wav"));
    EXPECT_EQ(hooks.saved[0].title, u"Friday set");
    EXPECT_EQ(hooks.saved[1].title, u"Take");

    // Nothing stored since Start: nothing to save.
    recorder.Start();
    EXPECT_EQ(recorder.SaveAs(u"empty", true).GetLength(), 0);
}

// An AIFF take left without its tag (the program was killed before the take was closed) gets one with
// its name when it is saved, and keeps its sound.
TEST_F(RecorderTest, AnAiffTakeThatLostItsTagIsSavedWithItsName)
{
    {
        CRecordingManager recorder(&link);
        recorder.SetWriterThreadForTesting(false);
        recorder.SetFileFormat(CRecordingManager::kFileFormatAiff);
        recorder.SetSource(1, 0);
        recorder.Start();
        std::vector<uint8_t> pcm = Ramp16(0, 300);
        recorder.PushSamples(1, 0, pcm.data(), 300, 2, 16);
        recorder.Stop();
    }
    const std::string path = Temp("Vorlan Recording 1.aif");
    std::string take = ReadTextFile(path);
    const size_t audioEnd = 54 + 300 * 4;
    ASSERT_GT(take.size(), audioEnd);
    take.resize(audioEnd);
    take.replace(4, 4, std::string{0, 0, char((audioEnd - 8) >> 8), char((audioEnd - 8) & 0xFF)});
    WriteTextFile(path, take);

    CRecordingManager recorder(&link);
    ASSERT_TRUE(recorder.HasUnsavedTake());
    ASSERT_GT(recorder.SaveAs(u"Kept", true).GetLength(), 0);
    EXPECT_EQ(AiffTags(Saved("Kept.aif")), "Kept Recorded \n");
    EXPECT_EQ(PythonReads(Saved("Kept.aif")), "44100 2 16 300 300\n");
    const std::vector<uint8_t> file = ReadBytes(Saved("Kept.aif"));
    ASSERT_GT(file.size(), audioEnd);
    EXPECT_EQ(BE32(file, 4), file.size() - 8);
    EXPECT_TRUE(std::string(file.begin() + 8, file.begin() + audioEnd) == take.substr(8))
        << "the sound stays as it was";
}

TEST_F(RecorderTest, SplitsWithoutAGapAndSavesTheFinishedPartOnTheMainThread)
{
    CRecordingManager recorder(&link);
    recorder.SetWriterThreadForTesting(false);
    recorder.SetSource(1, 0);
    recorder.SetSplitBytes(2000);
    recorder.Start();
    std::vector<uint8_t> all;
    for (int b = 0; b < 5; ++b) {
        std::vector<uint8_t> pcm = Ramp16(300 * b, 300);
        all.insert(all.end(), pcm.begin(), pcm.end());
        recorder.PushSamples(1, 0, pcm.data(), 300, 2, 16);
        recorder.ProcessStep();
    }
    // The writer never touches the library: the parts wait for the main thread.
    EXPECT_TRUE(hooks.saved.empty());
    recorder.HandWriterResults();
    recorder.Stop();
    ASSERT_EQ(hooks.saved.size(), 2u);
    EXPECT_EQ(hooks.saved[0].path, Saved("Vorlan Recording 1.wav"));
    EXPECT_EQ(hooks.saved[1].path, Saved("Vorlan Recording 2.wav"));
    std::vector<uint8_t> joined;
    for (const std::string& path :
         {Saved("Vorlan Recording 1.wav"), Saved("Vorlan Recording 2.wav"), Temp("Vorlan Recording 3.wav")}) {
        std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_GE(file.size(), 44u) << path;
        EXPECT_EQ(LE32(file, 40), file.size() - 44) << path;
        joined.insert(joined.end(), file.begin() + 44, file.end());
    }
    EXPECT_EQ(joined, all);
}

TEST_F(RecorderTest, AFullRingKeepsWhatItStoredAndLogsTheCut)
{
    CRecordingManager recorder(&link);
    recorder.SetWriterThreadForTesting(false);
    recorder.SetSource(1, 0);
    recorder.Start();
    const int block = 1024;
    std::vector<uint8_t> all;
    int pushed = 0;
    while (pushed * 4 < CRecordingManager::kRingBytes + 8 * block) {
        std::vector<uint8_t> pcm = Ramp16(pushed, block);
        all.insert(all.end(), pcm.begin(), pcm.end());
        recorder.PushSamples(1, 0, pcm.data(), block, 2, 16);
        pushed += block;
    }
    recorder.ProcessStep();
    recorder.Stop();
    std::vector<uint8_t> file = ReadBytes(Temp("Vorlan Recording 1.wav"));
    size_t stored = file.size() - 44;
    EXPECT_GT(stored, static_cast<size_t>(CRecordingManager::kRingBytes - 64));
    EXPECT_LT(stored, static_cast<size_t>(CRecordingManager::kRingBytes));
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), all.begin()));
    std::string log = ReadTextFile(std::string(support) + "/MicManager.log");
    EXPECT_NE(log.find("exceeds the circular buffer"), std::string::npos) << log;
    // The writer found the ring all but full.
    EXPECT_NE(log.find("Circular buffer is within 24 of being maxed out - at "), std::string::npos) << log;
}

TEST_F(RecorderTest, AFullDiskStopsTheRecordingAndLeavesAReadableFile)
{
    CRecordingManager recorder(&link);
    recorder.SetWriterThreadForTesting(false);
    recorder.SetFileFormat(CRecordingManager::kFileFormatAiff);
    recorder.SetSource(1, 0);
    recorder.SetWriteLimitForTesting(4 * 700 + 2);  // the disk fills in the middle of a frame
    recorder.Start();
    std::vector<uint8_t> pcm = Ramp16(0, 500);
    for (int b = 0; b < 3; ++b) {
        recorder.PushSamples(1, 0, pcm.data(), 500, 2, 16);
        recorder.ProcessStep();
    }
    recorder.HandWriterResults();
    EXPECT_FALSE(recorder.IsRecording());
    ASSERT_EQ(statusBar.texts.size(), 1u);
    EXPECT_EQ(statusBar.texts[0], u"Recording stopped: the disk is full");
    std::string path = Temp("Vorlan Recording 1.aif");
    EXPECT_EQ(PythonReads(path), "44100 2 16 700 700\n");
}

TEST_F(RecorderTest, AKilledRecordingIsReadableAndTheNextRunKeepsAndOffersIt)
{
    std::string path = Temp("Vorlan Recording 1.wav");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CRecordingManager recorder(&link);
        recorder.SetWriterThreadForTesting(false);
        recorder.SetSource(1, 0);
        recorder.Start();
        std::vector<uint8_t> pcm = Ramp16(0, 1000);
        for (int b = 0; b < 3; ++b) {
            recorder.PushSamples(1, 0, pcm.data(), 1000, 2, 16);
            recorder.ProcessStep();
        }
        recorder.PushSamples(1, 0, pcm.data(), 1000, 2, 16);  // still in the ring
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Probe(path), "44100,2,16,3000\n");
    EXPECT_EQ(PythonReads(path), "44100 2 16 3000 3000\n");
    const std::string left = ReadTextFile(path);

    // The next run offers the take it finds unsaved, and its first take goes into a new file.
    {
        CRecordingManager recorder(&link);
        recorder.SetWriterThreadForTesting(false);
        recorder.SetSource(1, 0);
        EXPECT_TRUE(recorder.HasUnsavedTake());
        EXPECT_NEAR(recorder.GetRecordedMs(), 3000 * 1000.0 / 44100, 1e-6);
        recorder.Start();
        char* current = recorder.GetCurrentFilePath().ToUTF8();
        EXPECT_EQ(std::string(current), Temp("Vorlan Recording 2.wav"));
        delete[] current;
        std::vector<uint8_t> pcm = Ramp16(0, 500);
        recorder.PushSamples(1, 0, pcm.data(), 500, 2, 16);
        recorder.Stop();
        EXPECT_EQ(recorder.SaveAs(u"Tonight", true).GetLength() > 0, true);
        EXPECT_EQ(PythonReads(Saved("Tonight.wav")), "44100 2 16 500 500\n");
    }
    EXPECT_EQ(ReadTextFile(path), left) << "the earlier take is neither truncated nor recorded over";

    // And SAVE saves it, whole.
    CRecordingManager recorder(&link);
    ASSERT_TRUE(recorder.HasUnsavedTake());
    ASSERT_EQ(recorder.SaveAs(u"Kept", true).GetLength() > 0, true);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadTextFile(Saved("Kept.wav")), left);
    EXPECT_FALSE(recorder.HasUnsavedTake());
}

TEST_F(RecorderTest, MetersTheTapsSourceAndAnswersForIt)
{
    CRecordingManager recorder(&link);
    recorder.SetSource(1, 4);
    EXPECT_EQ(link.GetRecordSource(), 4);
    int source = -1;
    EXPECT_TRUE(SendAppMessage(kGetRecordSource, reinterpret_cast<intptr_t>(&source), nullptr));
    EXPECT_EQ(source, 4);

    float overall = -1.0f, left = -1.0f, right = -1.0f;
    EXPECT_FALSE(recorder.GetLevels(true, &overall, &left, &right));
    const uint8_t frame16[4] = {0xFF, 0x7F, 0x00, 0xC0};  // 32767, -16384
    recorder.PushSamples(1, 3, frame16, 1, 2, 16);        // another source: not metered
    EXPECT_FALSE(recorder.GetLevels(false, &overall, nullptr, nullptr));
    recorder.PushSamples(1, 4, frame16, 1, 2, 16);
    ASSERT_TRUE(recorder.GetLevels(true, &overall, &left, &right));
    EXPECT_NEAR(overall, 1.0f, 1e-3f);
    EXPECT_NEAR(left, 1.0f, 1e-3f);
    EXPECT_NEAR(right, 0.25f, 1e-3f);
    EXPECT_FALSE(recorder.GetLevels(true, &overall, nullptr, nullptr));

    // The render's rest path: while nothing is recorded a push of silence stores nothing, and its
    // stand-in leaves the levels as a pushed silent frame does.
    EXPECT_FALSE(recorder.StoresAudio(1, 4, 16));
    const uint8_t silent16[4] = {};
    recorder.PushSamples(1, 4, silent16, 1, 2, 16);
    float pushed[3] = {-1.0f, -1.0f, -1.0f};
    ASSERT_TRUE(recorder.GetLevels(true, &pushed[0], &pushed[1], &pushed[2]));
    recorder.PushSilence(1, 3, 16);  // another source: not metered
    EXPECT_FALSE(recorder.GetLevels(true, &overall, nullptr, nullptr));
    recorder.PushSilence(1, 4, 16);
    ASSERT_TRUE(recorder.GetLevels(true, &overall, &left, &right));
    EXPECT_EQ(overall, pushed[0]);
    EXPECT_EQ(left, pushed[1]);
    EXPECT_EQ(right, pushed[2]);

    // Without a hardware link nothing starts.
    CRecordingManager unlinked(nullptr);
    unlinked.Start();
    EXPECT_FALSE(unlinked.IsRecording());
}

// ---- Record sources through the native mixer's graph ----

namespace {

// Tones centred on bins of an 8192-frame analysis, so each is measured without leakage from the others.
constexpr int kAnalysisFrames = 8192;
constexpr double Bin(int k) { return k * 44100.0 / kAnalysisFrames; }
constexpr double kDeckTones[4] = {Bin(93), Bin(151), Bin(223), Bin(307)};
constexpr double kAuxTone = Bin(401);

// The amplitude of `frequency` in one channel of interleaved 16-bit stereo, over the analysis window
// from frame `from` (full scale 1).
double ToneAmplitude(const std::vector<int16_t>& stereo, int channel, size_t from, double frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 44100.0);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < kAnalysisFrames; ++i) {
        double s0 = stereo[2 * (from + i) + channel] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / kAnalysisFrames;
}

// Counts one application message while it lives.
class CMessageCounter : public CMessageReceiver {
public:
    CMessageCounter(int message, int* count) : m_message(message), m_count(count)
    {
        RegisterForAppMessage(message, this);
    }
    ~CMessageCounter() override { UnregisterFromAppMessage(m_message, this); }
    bool Receive(int message, intptr_t, void*) override
    {
        if (message == m_message)
            ++*m_count;
        return false;
    }

private:
    int m_message;
    int* m_count;
};

// Connecting keeps its retries here: the rows below name no interface, so nothing ever opens.
class CQuietMixerHost : public nuvio_test::CNullMixerHost {
public:
    void PostAfter(int, int, intptr_t, void*) override {}
};

// Rows that nothing can name (no pattern, no USB ids): connecting builds the row's graph and opens no
// stream, and the test renders the graph itself.
const AudioControllerRow kOfflineRows[] = {
    {kTyphoonMode, 0, 0, u"TYPHOON DJ-Controller", CAudioStream::kHostApiDefault, "", 2, true, true, true, true},
    {kMixDeckQuadMode, 0, 0, u"MIXDECK QUAD", CAudioStream::kHostApiDefault, "", 4, false, true, false, true},
    // 4 decks and no aux: the shape of the computer's own graph too.
    {kReloopTM4Mode, 0, 0, u"Terminal Mix 4", CAudioStream::kHostApiDefault, "", 4, true, false, false, true},
};

class RecordSourceTest : public RecorderTest {
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        for (int d = 0; d < 4; ++d)
            decks.Load(d, kDeckTones[d], 0.4f);
        SetAudioDeckProvider(&decks);
        recorder = std::make_unique<CRecordingManager>(&link);
    }
    void TearDown() override
    {
        mixer.reset();
        recorder.reset();
        SetAudioDeckProvider(nullptr);
        RecorderTest::TearDown();
    }
    // A new mixer bound to the recorder, connected to the row of `modeMessage`, its line faders open.
    void UseGraph(int modeMessage)
    {
        mixer.reset();
        mixer = std::make_unique<CNativeMixer>(host);
        mixer->SetControllerTable(kOfflineRows, 3);
        mixer->SetRecordingManager(recorder.get());
        ASSERT_TRUE(SendAppMessage(modeMessage, 0, nullptr));
        ASSERT_TRUE(mixer->IsGraphBuilt());
        mixer->GetRender().AllocateMixBuffers(512);
        CMixGraph& graph = mixer->GetGraph();
        for (int k = 0; k < graph.GetChannelCount(); ++k)
            if (CFader* fader = graph.GetChannel(k).lineFader)
                fader->SetValue(1.0f);
    }
    void Choose(int source)
    {
        recorder->SetSource(1, source);
        mixer->UpdateRecordTaps();
    }
    // Renders `buffers` device buffers of 512 frames; device inputs 1 and 2 carry the aux tone.
    void Render(int buffers)
    {
        std::vector<float> out(4 * 512), in(2 * 512);
        AudioChannelBuffers outputs, inputs;
        outputs.channelCount = 4;
        inputs.channelCount = 2;
        for (int c = 0; c < 4; ++c)
            outputs.channels[c] = out.data() + 512 * c;
        for (int c = 0; c < 2; ++c)
            inputs.channels[c] = in.data() + 512 * c;
        for (int b = 0; b < buffers; ++b, renderedFrames += 512) {
            for (int i = 0; i < 512; ++i)
                in[i] = in[512 + i] =
                    0.5f * static_cast<float>(
                               std::sin(2.0 * M_PI * kAuxTone * static_cast<double>(renderedFrames + i) / 44100.0));
            mixer->GetRender().RenderInternalMix(512, &inputs, &outputs, 0);
        }
    }
    // The 16-bit samples of the last take.
    std::vector<int16_t> Take()
    {
        char* path = recorder->GetCurrentFilePath().ToUTF8();
        std::vector<uint8_t> file = ReadBytes(path);
        delete[] path;
        std::vector<int16_t> samples(file.size() > 44 ? (file.size() - 44) / 2 : 0);
        if (!samples.empty())
            std::memcpy(samples.data(), file.data() + 44, 2 * samples.size());
        return samples;
    }

    nuvio_test::ToneDeckProvider decks;
    CQuietMixerHost host;
    std::unique_ptr<CRecordingManager> recorder;
    std::unique_ptr<CNativeMixer> mixer;
    int64_t renderedFrames = 0;
};

}  // namespace

TEST_F(RecordSourceTest, AChannelTakeHoldsThatChannelAloneBeforeItsFader)
{
    UseGraph(kReloopTM4Mode);
    CMixGraph& graph = mixer->GetGraph();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // The channel's own fader is closed: its take is the channel, not its share of the mix.
        for (int c = 0; c < 4; ++c)
            graph.GetChannel(c).lineFader->SetValue(c == k ? 0.0f : 1.0f);
        Choose(3 + k);
        recorder->Start();
        ASSERT_TRUE(recorder->IsRecording());
        Render(20);
        recorder->Stop();
        std::vector<int16_t> take = Take();
        ASSERT_EQ(take.size(), 2u * 20 * 512);
        for (int channel = 0; channel < 2; ++channel) {
            const double own = ToneAmplitude(take, channel, 2048, kDeckTones[k]);
            EXPECT_GT(own, 0.1);
            for (int other = 0; other < 4; ++other)
                if (other != k) {
                    EXPECT_LT(ToneAmplitude(take, channel, 2048, kDeckTones[other]), own * 1e-3) << other;
                }
        }
    }
}

TEST_F(RecordSourceTest, AnAuxTakeHoldsTheDevicesAuxInputAlone)
{
    UseGraph(kTyphoonMode);
    ASSERT_EQ(mixer->GetGraph().GetChannelCount(), 3);
    Choose(1);
    recorder->Start();
    ASSERT_TRUE(recorder->IsRecording());
    Render(20);
    recorder->Stop();
    std::vector<int16_t> take = Take();
    ASSERT_EQ(take.size(), 2u * 20 * 512);
    const double aux = ToneAmplitude(take, 0, 2048, kAuxTone);
    EXPECT_GT(aux, 0.1);
    for (int d = 0; d < 2; ++d)
        EXPECT_LT(ToneAmplitude(take, 0, 2048, kDeckTones[d]), aux * 1e-3) << d;

    // The mix of the same setup holds the decks (the aux channel is off the crossfader's sides).
    Choose(0);
    recorder->Start();
    Render(20);
    recorder->Stop();
    take = Take();
    ASSERT_EQ(take.size(), 2u * 20 * 512);
    EXPECT_GT(ToneAmplitude(take, 0, 2048, kDeckTones[0]), 0.01);
}

TEST_F(RecordSourceTest, ASourceTheSetupCannotFeedIsRefusedWithAStatusText)
{
    struct Case {
        int modeMessage;
        int source;
        const char16_t* text;
    } cases[] = {
        {kReloopTM4Mode, 1, u"Recording could not start: this audio setup has no aux input"},
        {kReloopTM4Mode, 2, u"Recording could not start: this audio setup has no mic input"},
        {kTyphoonMode, 2, u"Recording could not start: this audio setup has no mic input"},
        {kTyphoonMode, 5, u"Recording could not start: this audio setup has no channel 3"},
        // The interface mixes the decks itself: the program renders no mix and no channel strip.
        {kMixDeckQuadMode, 0, u"Recording could not start: this audio setup has no mix made by the program"},
        {kMixDeckQuadMode, 3, u"Recording could not start: this audio setup has no channel 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeMessage * 10 + c.source);
        UseGraph(c.modeMessage);
        Choose(c.source);
        statusBar.texts.clear();
        int started = 0;
        CMessageCounter counter(kStartedRecording, &started);
        recorder->Start();
        EXPECT_FALSE(recorder->IsRecording());
        EXPECT_EQ(started, 0);
        ASSERT_EQ(statusBar.texts.size(), 1u);
        EXPECT_EQ(statusBar.texts[0], c.text);
    }
}

TEST_F(RecordSourceTest, ARecordingStopsWhenTheSetupNoLongerFeedsItsSource)
{
    UseGraph(kTyphoonMode);
    Choose(1);
    recorder->Start();
    ASSERT_TRUE(recorder->IsRecording());
    Render(4);
    statusBar.texts.clear();
    // The controller goes; no graph of the computer's output replaces its graph here.
    ASSERT_TRUE(SendAppMessage(kDisconnectedMode, 0, nullptr));
    EXPECT_FALSE(recorder->IsRecording());
    ASSERT_EQ(statusBar.texts.size(), 1u);
    EXPECT_EQ(statusBar.texts[0], u"Recording stopped: this audio setup has no aux input");
    EXPECT_EQ(Take().size(), 2u * 4 * 512) << "what was recorded stays";
}
