// The mix recorder: a recording of the rendered master equals the master after quantisation; WAV and
// AIFF files that ffprobe and python's wave/aifc read with the right rate, channels, bits and length;
// byte order, numbering per extension, saving into "Recording" and the hand-over to the library;
// splitting at a small size; a full ring and a full disk; a recording killed with SIGKILL, which the
// next run keeps and offers for saving.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/fader.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/record_send.h"
#include "audio/recording_manager.h"
#include "bus/app_hooks.h"
#include "audio/usb_device_link.h"
#include "foundation/support_folder.h"
#include "tests/audio/tone_decks.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

struct SavedRecording {
    std::string path;
    std::u16string title;
    bool addToLibrary = false;
};

std::vector<std::u16string> g_statusTexts;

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

// The status bar, where the recorder's texts arrive.
class StatusBarHooks : public CNullAppHooks {
public:
    bool SetStatusBarText(const char16_t* text, bool, int, int) override
    {
        g_statusTexts.emplace_back(text ? text : u"");
        return true;
    }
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
        g_statusTexts.clear();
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
    StatusBarHooks statusBar;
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
    ASSERT_EQ(g_statusTexts.size(), 1u);
    EXPECT_EQ(g_statusTexts[0], u"Recording stopped: the disk is full");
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
