#include "effects/processors/fdn_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The network's hot loops are compiled twice, for AVX2 and for the base instruction set; the loader
// picks one. Neither contracts a multiply and an add, so both give the same samples. Clang (the fuzz
// build) wants the clones named where a member is first declared, so there the base version alone is built.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define REVERB_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define REVERB_VECTOR_CLONES
#endif

namespace {

struct PrimeTable {
    int32_t entries[kPrimeCount];
    PrimeTable()
    {
        static const int32_t kLeftOut[] = {1993, 1997, 1999, 2003, 2011, 2017, 2027, 2029, 2039, 2053};
        int n = 0;
        for (int32_t v = 2; v <= 7919 && n < kPrimeCount; ++v) {
            bool prime = true;
            for (int32_t d = 2; d * d <= v; ++d)
                if (v % d == 0) {
                    prime = false;
                    break;
                }
            for (int32_t skip : kLeftOut)
                prime = prime && v != skip;
            if (prime)
                entries[n++] = v;
        }
    }
};

const PrimeTable g_primes;

// Rows and columns whose signs differ from the natural-order Sylvester matrix, with that matrix's sign.
constexpr int kFixRows[8] = {9, 11, 13, 15, 25, 27, 29, 31};
constexpr int kFixColumns[8] = {6, 7, 14, 15, 22, 23, 30, 31};

constexpr float SylvesterSign(int r, int c) { return __builtin_popcount(r & c) & 1 ? -1.0f : 1.0f; }

// Over the correction columns, each correction row's signs are those of row 9 or of row 25 (its kind:
// bit 4 of the row), times a sign of the row's own.
constexpr int kFixKindRows[2] = {9, 25};
constexpr int FixKind(int r) { return (r >> 4) & 1; }
constexpr float FixRowSign(int r)
{
    return SylvesterSign(r, kFixColumns[0]) * SylvesterSign(kFixKindRows[FixKind(r)], kFixColumns[0]);
}

constexpr bool FixRowsFollowTheirKind()
{
    for (int r : kFixRows)
        for (int c : kFixColumns)
            if (SylvesterSign(r, c) != FixRowSign(r) * SylvesterSign(kFixKindRows[FixKind(r)], c))
                return false;
    return true;
}
static_assert(FixRowsFollowTheirKind());

}  // namespace

const int32_t* const kPrimes = g_primes.entries;

void PickPrimeLengths(uint32_t* lengths, int32_t count, float step)
{
    double previous = -1.0;
    for (int32_t i = 0; i < count; ++i) {
        float v = static_cast<float>(i) * step + 105.0f;
        int32_t index;
        if (std::floor(static_cast<double>(v) + 0.5) == previous)
            index = static_cast<int32_t>(std::floor(v + 0.5f)) + 1;
        else
            index = static_cast<int32_t>(v);
        int32_t at = index % 900;
        if (at < 0)
            at += 900;
        lengths[i] = static_cast<uint32_t>(kPrimes[at]);
        previous = index;
    }
}

// ---- fdn_network

namespace {

int32_t NetworkRate(int32_t rate) { return rate > 0 ? std::min(rate, 192000) : 44100; }

}  // namespace

fdn_network::fdn_network(int32_t rate)
    : sample_rate(NetworkRate(rate)), input_eq(60, 850, NetworkRate(rate)), output_eq(100, 4000, NetworkRate(rate))
{
    line_capacity = sample_rate == 44100
                        ? kLineCapacity
                        : static_cast<uint32_t>(std::ceil(static_cast<double>(kLineCapacity) * sample_rate / 44100.0));
    for (delay_line& line : lines)
        line.SetDelay(0, line_capacity);
    input_eq.SetGains(0.0, 2.0, static_cast<double>(0.15f));
    output_eq.SetGains(static_cast<double>(0.2f), 1.0, static_cast<double>(2.1f));
}

void fdn_network::DampingFor(int k, double x) noexcept
{
    double e = -3.0 * x / decay_time;
    double b = 0.0;
    // Each raise lowers b; a decay time that is not a sensible number could keep b high forever, so the
    // raises are bounded and b is held at the limit after them.
    for (int raises = 0;; ++raises) {
        double ratio = decay_time / hf_decay_time;
        b = e * 0.5756462732485115 * (1.0 - ratio * ratio);
        if (!(b > 0.92))
            break;
        if (raises == 64) {
            b = 0.92;
            break;
        }
        hf_decay_time *= 1.1;
    }
    if (!std::isfinite(b))
        b = 0.0;
    double g = std::pow(10.0, e);
    if (!std::isfinite(g))
        g = 0.0;
    pole[k] = b;
    line_gain[k] = g * (1.0 - b);
    gain[k] = line_gain[k] * 0.17677669529663687;
}

void fdn_network::UpdateLengths() noexcept
{
    uint32_t lengths[kLines];
    PickPrimeLengths(lengths, kLines, prime_step);
    hf_decay_time = decay_time * 0.75;
    double sum = 0.0;
    for (int k = 0; k < kLines; ++k) {
        if (sample_rate != 44100 && sample_rate > 0)
            lengths[k] =
                std::min(line_capacity,
                         static_cast<uint32_t>(std::lround(static_cast<double>(lengths[k]) * sample_rate / 44100.0)));
        lines[k].SetDelay(lengths[k], line_capacity);
        float seconds = static_cast<float>(lengths[k]) / static_cast<float>(sample_rate);
        DampingFor(k, static_cast<double>(seconds));
        sum += line_gain[k];
    }
    output_scale = static_cast<float>(1.5 / (2.0 * sum));
    if (!std::isfinite(output_scale))
        output_scale = 0.0f;
}

void fdn_network::Hadamard32(float* v) noexcept
{
    float fix[8];
    for (int i = 0; i < 8; ++i) {
        float s = 0.0f;
        for (int j = 0; j < 8; ++j)
            s += SylvesterSign(kFixRows[i], kFixColumns[j]) * v[kFixColumns[j]];
        fix[i] = s;
    }
    for (int half = 1; half < kLines; half *= 2)
        for (int start = 0; start < kLines; start += 2 * half)
            for (int i = start; i < start + half; ++i) {
                float a = v[i];
                float b = v[i + half];
                v[i] = a + b;
                v[i + half] = a - b;
            }
    for (int i = 0; i < 8; ++i)
        v[kFixRows[i]] -= 2.0f * fix[i];
}

void fdn_network::Clear() noexcept
{
    input_eq.Clear();
    output_eq.Clear();
    for (int k = 0; k < kLines; ++k) {
        state[k] = 0.0f;
        previous[k] = 0.0f;
        lines[k].Clear();
    }
    wet_fade_count = 0;
    input_fade_active = true;
    input_fade_count = 0;
}

void fdn_network::Process(float* samples, int count) noexcept
{
    if (!samples)
        return;
    while (count > 0) {
        int n = count < kMaxBlock ? count : kMaxBlock;
        ProcessChunk(samples, n);
        samples += n;
        count -= n;
    }
}

void fdn_network::ProcessChunk(float* samples, int count) noexcept
{
    if (input_fade_active) {
        float f = 0.0f;
        for (int j = 0; j < count; ++j) {
            f = static_cast<float>(input_fade_count) / 2000.0f;
            ++input_fade_count;
            if (f >= 1.0f)
                break;
            samples[j] *= f;
        }
        input_fade_active = f < 1.0f;
    }
    float input[kMaxBlock];
    float network[kMaxBlock];
    for (int i = 0; i < count; ++i)
        input[i] = samples[i];
    const uint32_t shortest = ShortestDelay();
    if (shortest == 0) {
        input_eq.ProcessMono(input, count);
        RunFrames(input, network, count);
        output_eq.ProcessMono(network, count);
    } else {
        // A span's input is equalised before the span runs and its output after; the output of one
        // span and the input of the next go through their equalisers side by side.
        const int step = shortest < static_cast<uint32_t>(kSpan) ? static_cast<int>(shortest) : kSpan;
        input_eq.ProcessMonoFrom(input, 0, count < step ? count : step);
        for (int start = 0; start < count; start += step) {
            const int n = count - start < step ? count - start : step;
            RunSpan(input + start, network + start, n);
            const int next = start + n;
            const int ahead = count - next < step ? count - next : step;
            CCrossoverEQ::ProcessMonoPair(output_eq, network + start, start, input_eq, input + next, next,
                                          ahead < n ? ahead : n);
            if (ahead < n)
                output_eq.ProcessMonoFrom(network + start + ahead, start + ahead, n - ahead);
            else if (ahead > n)
                input_eq.ProcessMonoFrom(input + next + n, next + n, ahead - n);
        }
    }
    for (int i = 0; i < count; ++i) {
        level_ramp.Advance();
        dry_ramp.Advance();
        wet_ramp.Advance();
        mix_ramp.Advance();
        wet_fade_count = wet_fade_count < 5000 ? wet_fade_count + 1 : 5000;
        float r = static_cast<float>(wet_fade_count) / 5000.0f * mix;
        float s = samples[i];
        samples[i] = (1.0f - r) * s + (s * dry_level + network[i] * wet_level) * (level * mix) * r;
    }
}

uint32_t fdn_network::ShortestDelay() const noexcept
{
    uint32_t shortest = UINT32_MAX;
    for (const delay_line& line : lines) {
        if (!line.buffer || !line.read || !line.write)
            return 0;
        // The distance from the read to the write position is the delay the line runs at.
        const uint32_t slots = line.capacity + 1;
        const auto read = static_cast<uint32_t>(line.read - line.buffer);
        const auto write = static_cast<uint32_t>(line.write - line.buffer);
        const uint32_t delay = (write + slots - read) % slots;
        shortest = delay < shortest ? delay : shortest;
    }
    return shortest;
}

void fdn_network::RunFrames(const float* input, float* out, int count) noexcept
{
    const float keep = 1.0f - absorption;
    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        float sum = 0.0f;
        for (int k = 0; k < kLines; ++k) {
            float y = lines[k].Tick(state[k] + x);
            state[k] = y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
            sum += y;
        }
        out[i] = sum * output_scale;
        Hadamard32(state);
        for (int k = 0; k < kLines; ++k) {
            float h = state[k];
            state[k] = keep * static_cast<float>(gain[k] * h + pole[k] * previous[k]);
            previous[k] = h;
        }
    }
}

// Eight frames of one line in one vector value: each lane takes exactly the steps a single float would,
// so the matrix gives the same sums as Hadamard32 frame by frame.
typedef float FrameLanes __attribute__((vector_size(32)));
constexpr int kLanes = 8;
static_assert(fdn_network::kSpan % kLanes == 0);

REVERB_VECTOR_CLONES void fdn_network::RunSpan(const float* input, float* out, int count) noexcept
{
    const int n = count;
    // What each line gives out, the samples after its read position, written before this span: the
    // network's output sums them in line order, frame by frame; the matrix takes them clipped.
    for (int i = 0; i < n; ++i)
        out[i] = 0.0f;
    for (int k = 0; k < kLines; ++k) {
        const delay_line& line = lines[k];
        const uint32_t slots = line.capacity + 1;
        const uint32_t from = (static_cast<uint32_t>(line.read - line.buffer) + 1) % slots;
        const int first = slots - from < static_cast<uint32_t>(n) ? static_cast<int>(slots - from) : n;
        float* clipped = span_[k];
        // From the read position to the end of the ring, then from its start.
        auto take = [&](const float* y, int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const float v = y[i - begin];
                out[i] += v;
                clipped[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
            }
        };
        take(line.buffer + from, 0, first);
        take(line.buffer, first, n);
    }
    for (int i = 0; i < n; ++i)
        out[i] *= output_scale;
    // The clipped outputs through the matrix, eight frames at a time held in vector values (the frames
    // past `n` up to the next multiple of eight are computed too, and never read). The correction rows'
    // sums come in two kinds, each row's sum being one of them or its negation (negation commutes with
    // rounding, so this is the same sum Hadamard32 takes).
    for (int at = 0; at < n; at += kLanes) {
        FrameLanes v[kLines];
        for (int k = 0; k < kLines; ++k)
            std::memcpy(&v[k], span_[k] + at, sizeof v[k]);
        FrameLanes fix[2];
        for (int kind = 0; kind < 2; ++kind) {
            FrameLanes s = {};
            for (int c = 0; c < 8; ++c) {
                const FrameLanes x = v[kFixColumns[c]];
                s += SylvesterSign(kFixKindRows[kind], kFixColumns[c]) > 0.0f ? x : -x;
            }
            fix[kind] = s;
        }
        for (int half = 1; half < kLines; half *= 2)
            for (int start = 0; start < kLines; start += 2 * half)
                for (int k = start; k < start + half; ++k) {
                    const FrameLanes a = v[k];
                    const FrameLanes b = v[k + half];
                    v[k] = a + b;
                    v[k + half] = a - b;
                }
        for (int r = 0; r < 8; ++r) {
            const FrameLanes f = fix[FixKind(kFixRows[r])];
            v[kFixRows[r]] -= 2.0f * (FixRowSign(kFixRows[r]) > 0.0f ? f : -f);
        }
        for (int k = 0; k < kLines; ++k)
            std::memcpy(span_[k] + at, &v[k], sizeof v[k]);
    }
    // Damping, loss and the input: what each line takes in over the span, written straight into the
    // line. The first frame takes the state left by the previous span; each later one the state made
    // from the matrix's outputs of the two frames before it (as doubles).
    const float keep = 1.0f - absorption;
    for (int k = 0; k < kLines; ++k) {
        const float* h = span_[k];
        const double g = gain[k];
        const double p = pole[k];
        delay_line& line = lines[k];
        const uint32_t slots = line.capacity + 1;
        const uint32_t to = (static_cast<uint32_t>(line.write - line.buffer) + 1) % slots;
        const int first = slots - to < static_cast<uint32_t>(n) ? static_cast<int>(slots - to) : n;
        // Frames before `first` go after the write position, the rest to the ring's start.
        float* const tail = line.buffer + to;
        auto slot = [&](int i) -> float& { return i < first ? tail[i] : line.buffer[i - first]; };
        auto take_in = [&](int i) {
            return keep * static_cast<float>(g * static_cast<double>(h[i - 1]) + p * static_cast<double>(h[i - 2])) +
                   input[i];
        };
        slot(0) = state[k] + input[0];
        if (n > 1)
            slot(1) = keep * static_cast<float>(g * static_cast<double>(h[0]) + p * static_cast<double>(previous[k])) +
                      input[1];
        const int split = first > 2 ? first : 2;
        for (int i = 2; i < split && i < n; ++i)
            tail[i] = take_in(i);
        for (int i = split; i < n; ++i)
            line.buffer[i - first] = take_in(i);
        const double last = n > 1 ? static_cast<double>(h[n - 2]) : static_cast<double>(previous[k]);
        state[k] = keep * static_cast<float>(g * static_cast<double>(h[n - 1]) + p * last);
        previous[k] = h[n - 1];
        const uint32_t read = (static_cast<uint32_t>(line.read - line.buffer) + static_cast<uint32_t>(n)) % slots;
        line.read = line.buffer + read;
        line.write = line.buffer + (to + static_cast<uint32_t>(n) - 1) % slots;
    }
}

// ---- new_fdn_reverb

new_fdn_reverb::new_fdn_reverb(const processor_spec* set) : network(set ? set->sample_rate : 44100) { SetSpec(set); }

void new_fdn_reverb::SetParam1(float x)
{
    change_spec<new_fdn_reverb_spec>([&](new_fdn_reverb_spec& set) { set.dry_level = x; });
}

void new_fdn_reverb::SetParam2(float x)
{
    change_spec<new_fdn_reverb_spec>([&](new_fdn_reverb_spec& set) { set.decay = (10.0f * x + 2.0f) * 0.7f; });
}

void new_fdn_reverb::SetParam3(float x)
{
    change_spec<new_fdn_reverb_spec>([&](new_fdn_reverb_spec& set) { set.aux_value = 15.0f * x + 2.0f; });
}

void new_fdn_reverb::apply_spec() noexcept
{
    auto* set = dynamic_cast<new_fdn_reverb_spec*>(current_spec);
    if (!set)
        return;
    // A decay that is not a number would make every line gain one; the default stands in for it.
    float decay = std::isfinite(set->decay) ? set->decay : 0.5f;
    network.decay_time = static_cast<double>(decay * 4.0f + 1.0f);
    float cubed = static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(decay), 3.0));
    network.absorption = cubed * -0.47f + 0.5f;
    // A decay above 1 (the decay knob asks up to 8.4) would make the loss negative and the loop amplify
    // until every line saturates, some 40 dB above the input: the loop never gains.
    if (!(network.absorption >= 0.0f))
        network.absorption = 0.0f;
    network.prime_step = 5.0f;
    network.sample_rate = NetworkRate(set->sample_rate);
    network.level_ramp.Start(set->level, &network.level, kGlideSamples);
    network.dry_ramp.Start(set->dry_level, &network.dry_level, kGlideSamples);
    network.wet_ramp.Start(set->wet_level, &network.wet_level, kGlideSamples);
    network.mix_ramp.Start(set->mix, &network.mix, kGlideSamples);
    network.UpdateLengths();
}

void new_fdn_reverb::process_block(float* samples, int count) noexcept
{
    run_pending_reset();
    if (samples && count > 0)
        network.Process(samples, count);
}

// ---- stereo_new_fdn_reverb

stereo_new_fdn_reverb::stereo_new_fdn_reverb(int32_t rate)
{
    new_fdn_reverb_spec defaults;
    defaults.sample_rate = rate;
    make_channels<new_fdn_reverb>(nullptr, defaults);
}
