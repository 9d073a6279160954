/*
 * Reverberates one channel and blends the result with the direct signal. Each chunk goes through
 * the combs into separate lanes, and their scaled sum then runs through the all-pass sections in
 * place. Delay lines and comb memories carry over between chunks and blocks. The parameter calls
 * edit the set, apply_spec derives the gains from it, and Tune hands lengths and gains to the
 * sections.
 */
#include "effects/processors/reverb.h"

namespace {

constexpr uint32_t kAllPassLengths[reverb::kAllPasses] = {225, 556, 441, 341};
constexpr uint32_t kCombLengths[reverb::kCombs] = {1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116};
// 225 is the smallest length in the two tables; a shorter entry there needs this bound changed
// too.
constexpr int32_t kMinSpread = 1 - 225;

}  // namespace

reverb::reverb()
{
    for (int k = 0; k < kAllPasses; ++k)
        allpasses[k].line.SetDelay(kAllPassLengths[k], kAllPassLengths[k] + kMaxSpread);
    for (int k = 0; k < kCombs; ++k)
        combs[k].line.SetDelay(kCombLengths[k], kCombLengths[k] + kMaxSpread);
    // Replaces the all-pass coefficient's member default of 0.7 with 0.5; the comb gains are still
    // 0 here.
    Tune(0);
}

reverb::reverb(const processor_spec* set) : reverb()
{
    SetSpec(set);
    // Nothing runs yet: the set is taken at once.
    spec_lock.Lock();
    apply_spec();
    spec_pending.store(false, std::memory_order_relaxed);
    spec_lock.Unlock();
}

void reverb::SetParam1(float x)
{
    change_spec<reverb_spec>([&](reverb_spec& set) { set.mix = x; });
}

void reverb::SetParam2(float x)
{
    // x = 1 gives a room size of 50.01 and a comb gain of 25.705. It scales a single echo, not a
    // loop, so a gain above 1 does not build up.
    change_spec<reverb_spec>([&](reverb_spec& set) { set.room_size = 50.0f * x + 0.01f; });
}

void reverb::Tune(int32_t newSpread) noexcept
{
    int32_t s = newSpread > kMaxSpread ? kMaxSpread : (newSpread < kMinSpread ? kMinSpread : newSpread);
    for (int k = 0; k < kAllPasses; ++k) {
        allpasses[k].coefficient = 0.5f;
        allpasses[k].line.SetDelay(kAllPassLengths[k] + s, kAllPassLengths[k] + kMaxSpread);
    }
    for (int k = 0; k < kCombs; ++k) {
        combs[k].line.SetDelay(kCombLengths[k] + s, kCombLengths[k] + kMaxSpread);
        combs[k].feedback = feedback;
        combs[k].damping = damping;
    }
}

void reverb::apply_spec() noexcept
{
    auto* set = dynamic_cast<reverb_spec*>(current_spec);
    // Under a set of another class the blocks pass unchanged; the tuning stays for the next reverb set.
    has_set = set != nullptr;
    if (!set)
        return;
    damping = 0.5f * set->damping;
    float old = feedback;
    feedback = 0.5f * set->room_size + set->room_offset;
    mix = set->mix;
    // Damping weighs the comb's previous output in process_block; held below 1, that memory dies
    // away.
    damping = damping < 0.01f ? 0.01f : (damping > 0.98f ? 0.98f : damping);
    if (set->spread != spread || feedback != old) {
        spread = set->spread;
        Tune(spread);
    }
}

void reverb::process_block(float* samples, int count) noexcept
{
    if (!has_set)
        return;
    // A mix of 0.25 gives wet 0.5 and dry 1; 0.75 gives wet 1 and dry 0.5.
    const float wet = mix > 0.5f ? 1.0f : 2.0f * mix;
    const float dry = mix < 0.5f ? 1.0f : (mix - 0.5f) * -2.0f + 1.0f;
    // Every section works sample by sample, so chunks of any length give the same result.
    for (int done = 0; done < count; done += kChunk) {
        const int n = count - done < kChunk ? count - done : kChunk;
        float* in = samples + done;
        // The combs only read `in`, which must stay unchanged for the dry part of the final mix.
        for (int k = 0; k < kCombs; ++k) {
            comb& c = combs[k];
            float* lane = lanes[k];
            for (int i = 0; i < n; ++i) {
                float x = in[i];
                float r = c.line.Output();
                // Equals the input plus its delayed copy, scaled by the feedback and smoothed by a
                // one-pole low-pass: the two damping terms cancel for the direct input.
                float y =
                    (1.0f - c.damping) * c.feedback * r + (x - c.last_input * c.damping + c.last_output * c.damping);
                c.line.Tick(x);
                c.last_input = x;
                c.last_output = y;
                lane[i] = y;
            }
        }
        // `sum` is lanes[0] itself; each element is read in the expression that overwrites it.
        float* sum = lanes[0];
        for (int i = 0; i < n; ++i)
            sum[i] = (lanes[1][i] + lanes[2][i] + lanes[3][i] + lanes[4][i] + lanes[5][i] + lanes[6][i] + lanes[7][i] +
                      lanes[0][i]) *
                     0.0125f;
        // The output needs the value just stored, so Newest comes after Tick. With coefficient 0.5
        // a lone 1 comes out as -0.5 at once and as 0.75 one delay later.
        for (all_pass& a : allpasses) {
            for (int i = 0; i < n; ++i) {
                float d = a.line.Output();
                a.line.Tick(sum[i] + a.coefficient * d);
                sum[i] = d - a.coefficient * a.line.Newest();
            }
        }
        for (int i = 0; i < n; ++i)
            in[i] = in[i] * dry + sum[i] * wet;
    }
}
