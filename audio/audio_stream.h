#pragma once
// The one audio device stream of the process, over PortAudio: chooses a device (by USB ids, by a text in
// the device name, or the default output), opens it with 32-bit float interleaved samples and, on every
// device buffer, splits the input into one buffer per channel, calls the render callback, and interleaves
// its output back with a fade-in after opening and a fade-out when closing. A callback that takes more
// than half the buffer's time lights the dropout indicator.
//
// Open, Close and the setters run on the main thread; the stream callback runs on PortAudio's audio
// thread and only reads atomics, copies and multiplies.

#include <atomic>
#include <cstdint>

class IAudioIndicator;
struct PaStreamCallbackTimeInfo;

// The most channels one direction of the stream opens (devices that offer more get 16).
inline constexpr int kMaxStreamChannels = 16;

// One buffer per channel, handed to the render callback for the inputs and for the outputs.
struct AudioChannelBuffers {
    int32_t channelCount = 0;     // channels that have a buffer
    int32_t bytesPerChannel = 0;  // frames per buffer x 4
    int32_t valid = 0;            // 1 while the buffers are allocated
    float* channels[kMaxStreamChannels] = {};
};

// Thread: audio. Reads the inputs and fills the first `frames` samples of every output buffer. The
// stream passes 0 in both last arguments; a nonzero `usbDropout` asks the renderer to show a dropout
// of the USB audio link.
using AudioRenderCallback = void (*)(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                     int32_t usbDropout, int32_t reserved);

// Called when PortAudio reports the stream finished (on PortAudio's thread, or on the main thread
// inside Close).
using AudioStreamFinishedHandler = void (*)();

class CAudioStream {
public:
    // The host API type the supported-controller table names (CoreAudio); on Linux it means ALSA.
    static constexpr int kHostApiDefault = 5;
    static constexpr int kDefaultFramesPerBuffer = 512;
    static constexpr int kMinFramesPerBuffer = 64;
    static constexpr int kMaxFramesPerBuffer = 1024;
    static constexpr int kFallbackSampleRate = 44100;

    CAudioStream() = delete;

    // Thread: main. Closes any open stream, initialises PortAudio at the first open (it stays initialised
    // until the process ends), chooses the devices and opens the stream (and starts it when `start`).
    // `frames` is clamped to 64..1024: the device holds that many frames in all, as two periods of half
    // as many, and the callback renders one period at a time. A device matches when `vendor` and
    // `product` are both set and its USB card has these ids, or when `pattern` is not null and occurs in
    // its name; with neither, the host API's default devices are used. The last matching device in
    // device order wins. A failed open at the device's rate is retried at 44100 Hz; an open that still
    // fails with devices enumerated by an earlier open is tried once more with the devices enumerated
    // again (one plugged in or out since). A matched device opens all its channels; one that offers more
    // than a channel set holds takes any count, and opens `usedInputs` and `usedOutputs` (the channels
    // the caller's graph reads and writes) when they are given (0 or more), else as many as a set holds.
    // Returns: true when the stream is open (and running when `start`).
    static bool Open(AudioRenderCallback callback, int hostApiType, int frames, const char* pattern, int vendor,
                     int product, bool start, int usedInputs = -1, int usedOutputs = -1);
    // Thread: main. Starts a stream that Open left stopped, so its owner can prepare for the device's
    // rate before the first callback. A failed start closes everything.
    // Returns: true when the stream runs (also when it already ran); false without a stream.
    static bool Start();
    // Thread: main. The computer's default output: 2 or more output channels, no input, 512 frames.
    static bool OpenDefaultDevice(AudioRenderCallback callback);
    // Thread: main. Fades the running stream out (at most a few buffers' time), stops and closes it.
    // PortAudio stays initialised. Does nothing when no stream was opened since the last close.
    static void Close();

    // Thread: main.
    static void SetFinishedHandler(AudioStreamFinishedHandler handler);
    // The rate of the next open (0 = the device's own rate).
    static void SetForcedSampleRate(int rate);
    // There is no nominal-rate property of an ALSA device; the forced rate is asked of the stream instead.
    // Returns: false.
    static bool SetDeviceNominalRate(int vendor, int product, double rate);

    // Thread: any.
    // The rate of the last successful open (44100 before any and after a failed open).
    static int GetSampleRate();
    static int GetFramesPerBuffer();
    static int GetInputChannelCount();
    static int GetOutputChannelCount();
    static int GetHostApiType();
    static bool IsOpen();
    // Time from the first callback to the latest one while open, else 0.
    static int32_t GetRunningTimeMs();
    // The latest callback's time on AudioClockMs (set at open and at every callback).
    static int64_t GetLatestCallbackTick();
    static bool IsRestartRequested();
    // Records that a restart was asked for (cleared by every open and close).
    static void SetRestartRequested();
    // Callbacks that took more than half their buffer's time since the program started.
    static uint32_t GetDropoutCount();
    // The latest of those callbacks: the time it took and its buffer's time, in microseconds (0 and
    // 0 before the first). Thread: any; the two values may come from two callbacks a moment apart.
    static void GetLastLateCallback(int32_t* tookUs, int32_t* bufferUs);
    // The hold indicator lit on a dropout (null: none).
    static void SetDropoutIndicator(IAudioIndicator* indicator);

private:
    static int StreamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags,
                              void* userData) noexcept;
    static void OnStreamFinished(void* userData);
    static void AllocateChannelBuffers(int frames);
    static void FreeChannelBuffers();
    static void RenderChunk(const float* input, float* output, int frames) noexcept;
};
