#include "audio/audio_stream.h"

#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/alsa_card_ids.h"
#include "platform/alsa_messages.h"
#include "bus/app_utils.h"
#include "audio/audio_hooks.h"
#include "foundation/file_utils.h"
#include "foundation/realtime_thread.h"

namespace {

constexpr float kFadeOutStep = 1.0f / 32.0f;
constexpr float kFadeInStep = 0x1p-12f;  // 1/4096
constexpr int kStatusTextMs = 3000;
// The device whose sample rate can be forced at its own controls.
constexpr int kForcedRateVendor = 0x154E;
constexpr int kForcedRateProduct = 0x500B;
constexpr char kCallbackThreadName[] = "AudioOutput";

// State shared with the audio thread is atomic; the rest belongs to the main thread.
bool s_initialised = false;  // a stream was opened (or tried) since the last Close
// PortAudio stays initialised from the first open to the end of the process: each initialisation opens,
// and each termination closes, a client of every audio server PortAudio knows. On a running JACK
// server that reorders the server's graph, and in the cycle it costs the MIDI clients on the same
// server lose what they send (a controller's lamps, sent once). Devices are enumerated again only when
// an open fails with the devices known (one was plugged in or out since). PortAudio is not terminated
// at exit: its JACK part aborts the process when the server went away first, and the process's end
// releases all it holds.
bool s_portAudioReady = false;
std::atomic<bool> s_open{false};
std::atomic<bool> s_closing{false};
std::atomic<bool> s_fadedOut{false};
std::atomic<bool> s_active{false};  // the stream may run callbacks; in place of asking PortAudio from them
std::atomic<bool> s_restartRequested{false};
std::atomic<bool> s_firstCallback{true};
std::atomic<int> s_sampleRate{CAudioStream::kFallbackSampleRate};
int s_forcedSampleRate = 0;
PaStream* s_stream = nullptr;
std::atomic<int> s_hostApiType{0};
std::atomic<int> s_inputChannels{0};
std::atomic<int> s_outputChannels{0};
std::atomic<int> s_framesPerBuffer{0};
std::atomic<AudioRenderCallback> s_render{nullptr};
std::atomic<AudioStreamFinishedHandler> s_finished{nullptr};
std::atomic<IAudioIndicator*> s_dropoutIndicator{nullptr};
std::atomic<uint32_t> s_dropouts{0};
std::atomic<int32_t> s_lateTookUs{0};
std::atomic<int32_t> s_lateBufferUs{0};
std::atomic<int64_t> s_openTick{0};
std::atomic<int64_t> s_latestTick{0};
std::atomic<bool> s_hadCallback{false};
// The scheduling policy the callback thread found itself running at (-1: not known yet).
std::atomic<int> s_callbackPolicy{-1};
bool s_loggedNormalPriority = false;

// Audio thread only.
float s_fadeGain = 0.0f;

// Allocated by the main thread before the stream starts, freed after it stopped.
AudioChannelBuffers s_inputs;
AudioChannelBuffers s_outputs;

// The host API the table's type stands for on this platform.
PaHostApiTypeId MapHostApiType(int type)
{
    if (type == CAudioStream::kHostApiDefault)
        return paALSA;
    return static_cast<PaHostApiTypeId>(type);
}

int ClampChannels(int channels) { return std::clamp(channels, 0, kMaxStreamChannels); }

// A device that offers more channels than a set holds takes any count (PortAudio pads up to a device's
// least count itself): it opens the channels the graph uses, so the callback moves no unheard silence.
int MatchedDeviceChannels(int offered, int used)
{
    if (used >= 0 && offered > kMaxStreamChannels)
        return ClampChannels(used);
    return ClampChannels(offered);
}

bool DeviceMatches(const PaDeviceInfo* info, bool idsGiven, int vendor, int product, const char* pattern)
{
    if (idsGiven) {
        int v = 0;
        int p = 0;
        if (platform::GetAlsaDeviceUsbIds(info->name, &v, &p) && v == vendor && p == product)
            return true;
    }
    return pattern && info->name && std::strstr(info->name, pattern) != nullptr;
}

void TerminatePortAudio()
{
    if (!s_portAudioReady)
        return;
    Pa_Terminate();
    s_portAudioReady = false;
}

bool InitialisePortAudio()
{
    if (s_portAudioReady)
        return true;
    platform::QuietAlsaMessages();
    if (Pa_Initialize() != paNoError)
        return false;
    s_portAudioReady = true;
    return true;
}

// The device holds `frames` frames in all, as two periods of half as many: a sound rendered now is
// heard after at most one buffer of the chosen size. (Asked for periods of `frames` without a
// latency, PortAudio gives the device two of them, twice the chosen buffer.) The callback then comes
// once per period and renders half a buffer.
PaError OpenDeviceStream(PaStream** stream, PaStreamParameters* input, PaStreamParameters* output, int rate, int frames,
                         PaStreamCallback* callback)
{
    const int period = std::max(1, frames / 2);
    const double latency = double(period) / double(std::max(1, rate));
    for (PaStreamParameters* params : {input, output})
        if (params)
            params->suggestedLatency = latency;
    return Pa_OpenStream(stream, input, output, rate, period, paNoFlag, callback, nullptr);
}

}  // namespace

bool CAudioStream::Open(AudioRenderCallback callback, int hostApiType, int frames, const char* pattern, int vendor,
                        int product, bool start, int usedInputs, int usedOutputs)
{
    if (s_initialised)
        Close();
    const bool devicesKnownBefore = s_portAudioReady;
    if (!InitialisePortAudio())
        return false;
    s_initialised = true;
    int64_t now = AudioClockMs();
    s_openTick.store(now);
    s_latestTick.store(now);
    s_hadCallback.store(false);
    s_restartRequested.store(false);

    frames = std::clamp(frames, kMinFramesPerBuffer, kMaxFramesPerBuffer);
    PaHostApiTypeId apiType = paALSA;
    int inputChannels = 0;
    int outputChannels = 0;
    int rate = kFallbackSampleRate;
    PaStream* stream = nullptr;
    PaError error = paInvalidDevice;
    for (int pass = 0;; ++pass) {
        int deviceCount = Pa_GetDeviceCount();
        if (deviceCount < 0)
            deviceCount = 0;

        apiType = MapHostApiType(hostApiType);
        bool useDefault = !pattern && vendor == 0 && product == 0;
        PaDeviceIndex defaultInput = -1;
        PaDeviceIndex defaultOutput = -1;
        if (useDefault) {
            for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); ++api) {
                const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
                if (info && info->type == apiType) {
                    defaultInput = info->defaultInputDevice;
                    defaultOutput = info->defaultOutputDevice;
                }
            }
        }
        bool idsGiven = vendor != 0 && product != 0;
        PaHostApiIndex apiIndex = Pa_HostApiTypeIdToHostApiIndex(apiType);

        PaDeviceIndex inputDevice = -1;
        PaDeviceIndex outputDevice = -1;
        inputChannels = 0;
        outputChannels = 0;
        rate = kFallbackSampleRate;
        bool outputOffersAny = false;  // a configured device that takes any channel count reports more than 16
        for (PaDeviceIndex index = 0; index < deviceCount; ++index) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (!info)
                continue;
            if (useDefault) {
                if (index == defaultInput) {
                    inputDevice = index;
                    inputChannels = ClampChannels(info->maxInputChannels);
                }
                if (index == defaultOutput) {
                    outputDevice = index;
                    outputChannels = ClampChannels(info->maxOutputChannels);
                    outputOffersAny = info->maxOutputChannels > kMaxStreamChannels;
                    rate = static_cast<int>(info->defaultSampleRate);
                }
                continue;
            }
            if (info->hostApi != apiIndex || !DeviceMatches(info, idsGiven, vendor, product, pattern))
                continue;
            if (info->maxInputChannels > 0) {
                inputDevice = index;
                inputChannels = MatchedDeviceChannels(info->maxInputChannels, usedInputs);
            }
            if (info->maxOutputChannels > 0) {
                outputDevice = index;
                outputChannels = MatchedDeviceChannels(info->maxOutputChannels, usedOutputs);
                rate = static_cast<int>(info->defaultSampleRate);
            }
        }
        if (useDefault && hostApiType == kHostApiDefault) {
            // The default output plays the stand-alone player's stereo pair and never records.
            outputChannels = outputOffersAny ? 2 : std::max(outputChannels, 2);
            inputChannels = 0;
        }

        PaStreamParameters inputParams{inputDevice, inputChannels, paFloat32, 0.0, nullptr};
        PaStreamParameters outputParams{outputDevice, outputChannels, paFloat32, 0.0, nullptr};
        bool withInput = inputChannels > 0 && inputDevice >= 0;
        bool withOutput = outputChannels > 0 && outputDevice >= 0;
        if (!withInput)
            inputChannels = 0;
        if (!withOutput)
            outputChannels = 0;

        bool forcedRateDevice = false;
        if (s_forcedSampleRate != 0) {
            rate = s_forcedSampleRate;
            forcedRateDevice = vendor == kForcedRateVendor && product == kForcedRateProduct &&
                               !SetDeviceNominalRate(vendor, product, rate);
        }

        stream = nullptr;
        error = paInvalidDevice;
        if (withInput || withOutput) {
            error = OpenDeviceStream(&stream, withInput ? &inputParams : nullptr, withOutput ? &outputParams : nullptr,
                                     rate, frames, &CAudioStream::StreamCallback);
            if (error != paNoError && forcedRateDevice)
                SetStatusBarText(u"Error: Sample rate mismatch. If you're getting no audio, please set HC5000 "
                                 u"hardware preset \"Audio Fs Sel\" to AUTO",
                                 false, 0, kStatusTextMs);
            if (error != paNoError && rate != kFallbackSampleRate) {
                rate = kFallbackSampleRate;
                error =
                    OpenDeviceStream(&stream, withInput ? &inputParams : nullptr, withOutput ? &outputParams : nullptr,
                                     rate, frames, &CAudioStream::StreamCallback);
            }
        }
        // The devices known from an earlier open may be out of date: once, enumerate them again.
        if (error == paNoError || pass > 0 || !devicesKnownBefore)
            break;
        TerminatePortAudio();
        if (!InitialisePortAudio()) {
            s_initialised = false;
            return false;
        }
    }
    s_hostApiType.store(hostApiType);
    if (error != paNoError) {
        s_sampleRate.store(kFallbackSampleRate);
        return false;
    }

    s_stream = stream;
    s_sampleRate.store(rate);
    s_inputChannels.store(inputChannels);
    s_outputChannels.store(outputChannels);
    s_framesPerBuffer.store(frames);
    s_render.store(callback);
    AllocateChannelBuffers(frames);
    Pa_SetStreamFinishedCallback(s_stream, &CAudioStream::OnStreamFinished);
    // The callback thread asks for real-time scheduling; without the right to it, it runs normally.
    if (apiType == paALSA)
        PaAlsa_EnableRealtimeScheduling(s_stream, 1);
    s_callbackPolicy.store(-1);
    s_firstCallback.store(true);
    s_closing.store(false);
    s_fadedOut.store(false);
    s_active.store(true);

    if (start && Pa_StartStream(s_stream) != paNoError) {
        Close();
        return false;
    }
    s_open.store(true);
    return true;
}

bool CAudioStream::Start()
{
    if (!s_stream)
        return false;
    if (Pa_IsStreamStopped(s_stream) != 1)
        return true;
    if (Pa_StartStream(s_stream) != paNoError) {
        Close();
        return false;
    }
    return true;
}

bool CAudioStream::OpenDefaultDevice(AudioRenderCallback callback)
{
    return Open(callback, kHostApiDefault, kDefaultFramesPerBuffer, nullptr, 0, 0, true);
}

void CAudioStream::Close()
{
    if (!s_initialised)
        return;
    s_restartRequested.store(false);
    if (s_stream) {
        // Let the callback fade the output out before the stream stops, so closing does not click. The
        // render keeps running through the fade; its owner tears the graph down only after Close returns.
        s_closing.store(true);
        if (s_open.load() && Pa_IsStreamActive(s_stream) == 1) {
            int rate = std::max(1, s_sampleRate.load());
            int64_t limitMs = 3 * 1000 * static_cast<int64_t>(s_framesPerBuffer.load()) / rate + 100;
            int64_t until = AudioClockMs() + limitMs;
            while (!s_fadedOut.load() && AudioClockMs() < until)
                usleep(1000);
        }
        s_render.store(nullptr);
        s_active.store(false);
        Pa_AbortStream(s_stream);
        Pa_CloseStream(s_stream);
        s_stream = nullptr;
    }
    s_render.store(nullptr);
    s_open.store(false);
    if (s_callbackPolicy.load() == SCHED_OTHER && !s_loggedNormalPriority) {
        s_loggedNormalPriority = true;
        AppendLogLine(u"The audio callback runs at normal priority (real-time scheduling refused)", u"Audio.log", true);
    }
    FreeChannelBuffers();
    s_inputChannels.store(0);
    s_outputChannels.store(0);
    s_initialised = false;
}

void CAudioStream::SetFinishedHandler(AudioStreamFinishedHandler handler) { s_finished.store(handler); }

void CAudioStream::SetForcedSampleRate(int rate) { s_forcedSampleRate = rate; }

bool CAudioStream::SetDeviceNominalRate(int vendor, int product, double rate) { return false; }

int CAudioStream::GetSampleRate() { return s_sampleRate.load(); }

int CAudioStream::GetFramesPerBuffer() { return s_framesPerBuffer.load(); }

int CAudioStream::GetInputChannelCount() { return s_inputChannels.load(); }

int CAudioStream::GetOutputChannelCount() { return s_outputChannels.load(); }

int CAudioStream::GetHostApiType() { return s_hostApiType.load(); }

bool CAudioStream::IsOpen() { return s_open.load(); }

int32_t CAudioStream::GetRunningTimeMs()
{
    if (!s_open.load() || !s_hadCallback.load())
        return 0;
    int64_t running = s_latestTick.load() - s_openTick.load();
    return static_cast<int32_t>(std::clamp<int64_t>(running, 0, INT32_MAX));
}

int64_t CAudioStream::GetLatestCallbackTick() { return s_latestTick.load(); }

bool CAudioStream::IsRestartRequested() { return s_restartRequested.load(); }

void CAudioStream::SetRestartRequested() { s_restartRequested.store(true); }

uint32_t CAudioStream::GetDropoutCount() { return s_dropouts.load(); }

void CAudioStream::GetLastLateCallback(int32_t* tookUs, int32_t* bufferUs)
{
    if (tookUs)
        *tookUs = s_lateTookUs.load(std::memory_order_relaxed);
    if (bufferUs)
        *bufferUs = s_lateBufferUs.load(std::memory_order_relaxed);
}

void CAudioStream::SetDropoutIndicator(IAudioIndicator* indicator) { s_dropoutIndicator.store(indicator); }

void CAudioStream::AllocateChannelBuffers(int frames)
{
    FreeChannelBuffers();
    int outputs = s_outputChannels.load();
    int inputs = s_inputChannels.load();
    for (int c = 0; c < outputs; ++c)
        s_outputs.channels[c] = new float[frames]();
    for (int c = 0; c < inputs; ++c)
        s_inputs.channels[c] = new float[frames]();
    s_outputs.channelCount = outputs;
    s_inputs.channelCount = inputs;
    s_outputs.bytesPerChannel = s_inputs.bytesPerChannel = frames * 4;
    s_outputs.valid = s_inputs.valid = 1;
}

void CAudioStream::FreeChannelBuffers()
{
    for (AudioChannelBuffers* set : {&s_inputs, &s_outputs}) {
        for (float*& channel : set->channels) {
            delete[] channel;
            channel = nullptr;
        }
        set->channelCount = 0;
        set->bytesPerChannel = 0;
        set->valid = 0;
    }
}

void CAudioStream::OnStreamFinished(void*)
{
    if (AudioStreamFinishedHandler handler = s_finished.load())
        handler();
}

// ---- Audio thread ----

// Thread: audio. One device buffer of at most the allocated frames.
void CAudioStream::RenderChunk(const float* input, float* output, int frames) noexcept
{
    int inputs = s_inputs.channelCount;
    for (int c = 0; c < inputs; ++c) {
        float* channel = s_inputs.channels[c];
        for (int i = 0; i < frames; ++i)
            channel[i] = input ? input[i * inputs + c] : 0.0f;
    }
    if (AudioRenderCallback render = s_render.load(std::memory_order_acquire))
        render(frames, &s_inputs, &s_outputs, 0, 0);

    int outputs = s_outputChannels.load(std::memory_order_relaxed);
    float* const* channels = s_outputs.channels;
    bool closing = s_closing.load(std::memory_order_relaxed);
    if (!output || outputs == 0) {
        if (closing)
            s_fadedOut.store(true, std::memory_order_relaxed);
        return;
    }
    if (closing && s_fadeGain <= 0.0f) {
        std::memset(output, 0, sizeof(float) * static_cast<size_t>(frames) * outputs);
        s_fadedOut.store(true, std::memory_order_relaxed);
        return;
    }
    if (!closing && s_fadeGain >= 1.0f) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < outputs; ++c)
                output[i * outputs + c] = channels[c] ? channels[c][i] : 0.0f;
        return;
    }
    float step = closing ? -kFadeOutStep : kFadeInStep;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < outputs; ++c)
            output[i * outputs + c] = channels[c] ? channels[c][i] * s_fadeGain : 0.0f;
        s_fadeGain = std::clamp(s_fadeGain + step, 0.0f, 1.0f);
    }
    if (closing && s_fadeGain <= 0.0f)
        s_fadedOut.store(true, std::memory_order_relaxed);
}

int CAudioStream::StreamCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                                 unsigned long, void*) noexcept
{
    CRealtimeScope realtime;
    if (frames == 0)
        return paAbort;
    int64_t now = AudioClockMs();
    s_latestTick.store(now, std::memory_order_relaxed);
    if (!s_active.load(std::memory_order_relaxed))
        return paAbort;
    if (s_firstCallback.load(std::memory_order_relaxed)) {
        s_openTick.store(now, std::memory_order_relaxed);
        s_fadeGain = 0.0f;
        s_firstCallback.store(false, std::memory_order_relaxed);
        s_hadCallback.store(true, std::memory_order_relaxed);
        s_callbackPolicy.store(sched_getscheduler(0), std::memory_order_relaxed);
        // The callback thread is PortAudio's (or the sound server's): named here, so per-thread
        // figures (top -H, /proc) show the output apart from the program's other threads.
        pthread_setname_np(pthread_self(), kCallbackThreadName);
    }
    int64_t startNs = AudioClockNs();

    // PortAudio delivers the frames asked for at open; anything larger is rendered in buffer-sized parts.
    int chunk = s_framesPerBuffer.load(std::memory_order_relaxed);
    int inputs = s_inputs.channelCount;
    int outputs = s_outputChannels.load(std::memory_order_relaxed);
    const float* in = static_cast<const float*>(input);
    float* out = static_cast<float*>(output);
    if (!out)
        outputs = 0;
    for (unsigned long done = 0; done < frames;) {
        int n = static_cast<int>(std::min<unsigned long>(frames - done, static_cast<unsigned long>(chunk)));
        RenderChunk(in ? in + done * inputs : nullptr, out + done * outputs, n);
        done += n;
    }

    // Late: the callback took more than half the time of the buffer chosen. The device holds that
    // buffer as two periods and a callback renders one of them, so half the buffer is the time left
    // before the device runs dry (not half of the period this callback rendered).
    int64_t elapsedNs = AudioClockNs() - startNs;
    int rate = std::max(1, s_sampleRate.load(std::memory_order_relaxed));
    int64_t bufferNs =
        static_cast<int64_t>(std::max<unsigned long>(frames, static_cast<unsigned long>(chunk))) * 1000000000 / rate;
    if (elapsedNs * 2 > bufferNs) {
        s_lateTookUs.store(static_cast<int32_t>(std::min<int64_t>(elapsedNs / 1000, INT32_MAX)),
                           std::memory_order_relaxed);
        s_lateBufferUs.store(static_cast<int32_t>(std::min<int64_t>(bufferNs / 1000, INT32_MAX)),
                             std::memory_order_relaxed);
        s_dropouts.fetch_add(1, std::memory_order_relaxed);
        if (IAudioIndicator* indicator = s_dropoutIndicator.load(std::memory_order_acquire))
            indicator->Trigger();
    }
    return paContinue;
}
