/*
 * Adds the blocks of several input nodes into one stereo block and, with exactly two inputs,
 * blends them by a position between 0 and 1. Bus messages land in Handle, which changes the
 * position, split or solo state in atomics; UpdateCueMix turns the position into two target gains
 * and counts the change. The audio thread takes targets and count at the start of a block and
 * walks its own current gains towards them frame by frame. ProcessBuffer and RestBuffer must move
 * these ramps alike, or the gains would differ after a silent stretch.
 */
#include "audio/mixer.h"
#include "bus/controller_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "bus/app_utils.h"
#include "audio/audio_hooks.h"
#include "foundation/wstr.h"

namespace {
constexpr float kRelativeStep = 0.05f;
constexpr int kStatusTextMs = 3000;
}  // namespace

// A negative count gives a mixer without inputs. The pointer array starts out null, so an input
// that was not set is skipped; the scratch block holds interleaved left and right samples, hence
// two floats per frame.
CMixer::CMixer(int inputCount)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr), CUserOutputController(kDefaultDecks, nullptr),
      m_inputCount(std::max(0, inputCount)), m_inputs(new CAudioProcessingComponent*[std::max(1, inputCount)]()),
      m_scratch(new float[2 * kMaxBlockFrames]())
{
}

CMixer::~CMixer()
{
    for (int kind = 0; kind < kBindingCount; ++kind)
        Unbind(static_cast<BindingKind>(kind));
    for (int i = 0; i < m_inputCount; ++i)
        if (m_inputs[i] && !m_inputs[i]->IsSend())
            delete m_inputs[i];
    delete[] m_inputs;
    delete[] m_scratch;
    delete[] m_persistKey;
}

// Stores the pointer and leaves the node that stood there before undeleted; the caller has to
// dispose of it. An index out of range is ignored, and the mixer then does not own the node.
void CMixer::SetInput(CAudioProcessingComponent* node, int index)
{
    if (index >= 0 && index < m_inputCount)
        m_inputs[index] = node;
}

CAudioProcessingComponent* CMixer::GetInput(int index) const
{
    return index >= 0 && index < m_inputCount ? m_inputs[index] : nullptr;
}

void CMixer::UpdateCueMix()
{
    if (m_inputCount != 2)
        return;
    float x = m_position.load(std::memory_order_relaxed);
    float w = m_width;
    // Both gains run linearly over the width of 0.9 and meet in the middle: at 0.5 each is 0.49 /
    // 0.9, about 0.54. At 0 the cue is 1 and the master max(0, -0.01 / 0.9) = 0; at 1 it is the
    // other way round. The offsets 0.99 and 0.01 let the quiet side reach zero just before the end
    // stop.
    float cue = w > 1.0f - x ? std::max(0.0f, (0.99f - x) / w) : 1.0f;
    float master = x < w ? std::max(0.0f, (x - 0.01f) / w) : 1.0f;
    m_target[0].store(cue, std::memory_order_relaxed);
    m_target[1].store(master, std::memory_order_relaxed);
    // The count tells the audio thread how many changes came since it last looked, and UpdateRamp
    // shortens the ramp by it. Both inputs are counted together, so BeginBlockRamps can read one
    // counter and clear the other.
    m_changeCount[0].fetch_add(1, std::memory_order_relaxed);
    m_changeCount[1].fetch_add(1, std::memory_order_relaxed);
}

float CMixer::GetTargetGain(int input) const
{
    return input == 0 || input == 1 ? m_target[input].load(std::memory_order_relaxed) : 1.0f;
}

void CMixer::HandlePosition(float position)
{
    m_position.store(position, std::memory_order_relaxed);
    UpdateCueMix();
}

void CMixer::HandleRelative(int delta)
{
    // Three steps up from 0.5 give 0.65, shown as 65%. The clamp keeps an encoder turned past an
    // end from storing up distance that would have to be turned back.
    float position = std::clamp(m_position.load(std::memory_order_relaxed) + kRelativeStep * delta, 0.0f, 1.0f);
    m_position.store(position, std::memory_order_relaxed);
    char text[64];
    std::snprintf(text, sizeof text, "Cue Mix: %.0f%%", position * 100.0f);
    char16_t wide[64];
    size_t n = 0;
    for (; text[n] && n + 1 < std::size(wide); ++n)
        wide[n] = static_cast<char16_t>(static_cast<unsigned char>(text[n]));
    wide[n] = 0;
    SetStatusBarText(wide, false, 0, kStatusTextMs);
    UpdateCueMix();
}

void CMixer::HandleSplit(bool pressed)
{
    if (!pressed)
        return;
    bool split = m_split.load(std::memory_order_relaxed);
    m_split.store(!split, std::memory_order_relaxed);
    GetAudioHooks().SendMessage(AudioMessage::kUpdateMonitorMix, 0);
}

void CMixer::HandleSolo(bool on, int inputIndex)
{
    // While the override is on, an index that matches no input leaves the block silent, since
    // ProcessBuffer adds nothing else.
    m_soloInput.store(inputIndex, std::memory_order_relaxed);
    m_solo.store(on, std::memory_order_relaxed);
}

void CMixer::SetPersistKey(const char16_t* key)
{
    char16_t* copy = WStrDup(key);
    delete[] m_persistKey;
    m_persistKey = copy;
}

const char16_t* CMixer::GetPositionPersistKey(int* persist) const
{
    *persist = m_persistKey ? 1 : 0;
    return m_persistKey ? m_persistKey : GetName();
}

// ---- Buses (main thread) ----

void CMixer::Unbind(BindingKind kind)
{
    Binding& binding = m_bindings[kind];
    // An event of -1 marks the kind as unbound, so a second call does nothing. The receiver is
    // removed at the deck and deck set it was registered with.
    int event = binding.event.load(std::memory_order_relaxed);
    if (event < 0)
        return;
    UnregisterUserIOReceiver(event, this, binding.deck, binding.deckSet);
    if (binding.output)
        UnregisterUserOutputController(event, this, -1, binding.deckSet);
    binding.output = false;
    binding.event.store(-1, std::memory_order_relaxed);
}

void CMixer::Bind(BindingKind kind, int event, int deck, int deckSet, bool applyStored, bool output)
{
    Unbind(kind);
    if (event < 0)
        return;
    Binding& binding = m_bindings[kind];
    binding.deck = deck < 0 ? -1 : deck;
    binding.deckSet = deckSet;
    // Stored before registering, because Handle and GetOutput recognise a message by comparing it
    // with this value.
    binding.event.store(event, std::memory_order_relaxed);
    RegisterUserIOReceiver(event, this, binding.deck, deckSet);
    if (applyStored)
        if (UserIO_MessageData* stored = GetUserIOValue(event, binding.deck, deckSet, -1)) {
            // The stored record takes the path of a live message, and does so before the output is
            // registered, so the restored value is in place when publishing starts.
            Handle(event, stored);
            delete stored;
        }
    if (output) {
        binding.output = true;
        RegisterUserOutputController(event, this, -1, deckSet);
    }
}

void CMixer::BindPositionEvent(int event, int deck, int deckSet)
{
    Bind(kPositionBinding, event, deck, deckSet, true, true);
}

void CMixer::BindRelativeEvent(int event, int deck, int deckSet)
{
    Bind(kRelativeBinding, event, deck, deckSet, true, true);
}

void CMixer::BindSplitEvent(int event, int deck, int deckSet)
{
    // No stored value is applied: HandleSplit toggles on true, so replaying one would flip the
    // state instead of restoring it.
    Bind(kSplitBinding, event, deck, deckSet, false, true);
}

void CMixer::BindSoloEvent(int event, int deck, int deckSet) { Bind(kSoloBinding, event, deck, deckSet, false, false); }

bool CMixer::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    if (IsEvent(kPositionBinding, event)) {
        // A float is an absolute position; in controller mode 6 the cue-mix knob is an encoder whose
        // integer messages step the position.
        if (record->kind == kUserIOFloatKind || GetCurrentControllerMode() != kRelativeCueMixControllerMode)
            HandlePosition(record->GetFloat());
        else
            HandleRelative(GetUserIORelativeDelta(record));
    } else if (IsEvent(kRelativeBinding, event)) {
        HandleRelative(GetUserIORelativeDelta(record));
    } else if (IsEvent(kSplitBinding, event)) {
        HandleSplit(record->GetBool());
    } else if (IsEvent(kSoloBinding, event)) {
        HandleSolo(record->GetBool(), record->property);
    }
    return false;
}

UserIO_MessageData* CMixer::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    if (IsEvent(kPositionBinding, outputId))
        return SetUserIOFloatMessage(working, outputId, m_bindings[kPositionBinding].deckSet, deck, GetPositionOutput(),
                                     property);
    if (IsEvent(kRelativeBinding, outputId))
        return SetUserIOFloatMessage(working, outputId, m_bindings[kRelativeBinding].deckSet, deck, GetPositionOutput(),
                                     property);
    if (IsEvent(kSplitBinding, outputId))
        return SetUserIOIntMessage(working, outputId, m_bindings[kSplitBinding].deckSet, deck, GetSplitOutput(),
                                   property);
    return nullptr;
}

char16_t* CMixer::GetPersistKey(int outputId, int, int, int* persist)
{
    int flag = 0;
    const char16_t* key = IsEvent(kPositionBinding, outputId) ? GetPositionPersistKey(&flag) : nullptr;
    if (persist)
        *persist = key ? flag : 0;
    return key ? WStrDup(key) : nullptr;
}

// ---- Audio thread ----

void CMixer::UpdateRamp(int input, int changes) noexcept
{
    // One change gives 800 steps, so a move from 0 to 1 adds 0.00125 a frame; four changes since
    // the last block give 200 steps of 0.005. A count of zero is treated as one. The step has no
    // sign; Advance picks the direction.
    float target = m_blockTarget[input];
    m_rampTarget[input] = target;
    int steps = kRampFrames / std::max(1, changes);
    if (steps == 0) {
        // More changes than ramp frames in one block: jump.
        m_current[input] = target;
        m_step[input] = 0.0f;
    } else {
        m_step[input] = std::fabs(m_current[input] - target) / static_cast<float>(steps);
    }
}

void CMixer::Advance(int input) noexcept
{
    float target = m_blockTarget[input];
    if (m_current[input] < target)
        m_current[input] = std::min(m_current[input] + m_step[input], target);
    else if (m_current[input] > target)
        m_current[input] = std::max(m_current[input] - m_step[input], target);
}

void CMixer::BeginBlockRamps() noexcept
{
    // The exchange reads and clears in one go, so a change counted meanwhile by the control thread
    // is kept for the next block.
    int changes = m_changeCount[0].exchange(0, std::memory_order_relaxed);
    m_changeCount[1].store(0, std::memory_order_relaxed);
    m_blockTarget[0] = m_target[0].load(std::memory_order_relaxed);
    m_blockTarget[1] = m_target[1].load(std::memory_order_relaxed);
    // A position that moved and came back leaves the targets equal, and a running ramp goes on.
    // When either target moved, both ramps restart with the same number of steps, so the two gains
    // arrive together.
    if (m_blockTarget[0] != m_rampTarget[0] || m_blockTarget[1] != m_rampTarget[1]) {
        UpdateRamp(0, changes);
        UpdateRamp(1, changes);
    }
}

float* CMixer::ProcessBuffer(float* block, int frames) noexcept
{
    // The scratch block holds kMaxBlockFrames, and more frames would write past it.
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    bool twoInputs = m_inputCount == 2;
    if (twoInputs)
        BeginBlockRamps();
    size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    std::memset(block, 0, bytes);
    bool solo = m_solo.load(std::memory_order_relaxed);
    int soloInput = m_soloInput.load(std::memory_order_relaxed);
    bool split = m_split.load(std::memory_order_relaxed);

    for (int index = 0; index < m_inputCount; ++index) {
        std::memset(m_scratch, 0, bytes);
        CAudioProcessingComponent* node = m_inputs[index];
        if (!node)
            continue;
        // A node may answer with a buffer other than the scratch block, or with null for nothing
        // to add, so the mix reads the returned pointer.
        const float* in = node->Process(m_scratch, frames);
        if (!in)
            continue;
        // The node has already been processed when the override is checked, so silenced inputs
        // keep running and come back in time.
        if (solo) {
            if (index == soloInput)
                for (int i = 0; i < 2 * frames; ++i)
                    block[i] += in[i];
        } else if (split && twoInputs) {
            // Cue (input 0) to the right ear, master (input 1) to the left, both in mono and unattenuated;
            // the other input's ramp keeps moving so leaving split cue does not jump.
            int channel = index == 0 ? 1 : 0;
            for (int i = 0; i < frames; ++i) {
                Advance(1 - index);
                // A left sample of 0.4 and a right one of 0.2 add 0.3 to the one ear.
                block[2 * i + channel] += 0.5f * in[2 * i] + 0.5f * in[2 * i + 1];
            }
        } else if (twoInputs) {
            for (int i = 0; i < frames; ++i) {
                Advance(index);
                block[2 * i] += in[2 * i] * m_current[index];
                block[2 * i + 1] += in[2 * i + 1] * m_current[index];
            }
        } else {
            for (int i = 0; i < 2 * frames; ++i)
                block[i] += in[i];
        }
    }
    return block;
}

bool CMixer::IsBufferAtRest(int frames) const noexcept
{
    // A gain that is not finite would turn silent input into NaN, so such a block has to be
    // computed.
    if (m_inputCount == 2)
        for (int k = 0; k < 2; ++k)
            if (!std::isfinite(m_current[k]) || !std::isfinite(m_target[k].load(std::memory_order_relaxed)))
                return false;
    for (int index = 0; index < m_inputCount; ++index)
        if (m_inputs[index] && !m_inputs[index]->IsAtRest(frames))
            return false;
    return true;
}

void CMixer::RestBuffer(int frames) noexcept
{
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    bool twoInputs = m_inputCount == 2;
    if (twoInputs)
        BeginBlockRamps();
    bool solo = m_solo.load(std::memory_order_relaxed);
    bool split = m_split.load(std::memory_order_relaxed);
    for (int index = 0; index < m_inputCount; ++index) {
        CAudioProcessingComponent* node = m_inputs[index];
        if (!node)
            continue;
        node->Rest(frames);
        // Under solo ProcessBuffer leaves the ramps alone, so they stand still here too.
        if (solo || !twoInputs)
            continue;
        // The ramp each input's loop advances in ProcessBuffer; a ramp at its target stays there.
        int moving = split ? 1 - index : index;
        for (int i = 0; i < frames && m_current[moving] != m_blockTarget[moving]; ++i)
            Advance(moving);
    }
}

float CMixer::GetBlockGain(float* step, int frames, bool selector) noexcept
{
    if (m_inputCount != 2) {
        if (step)
            *step = 0.0f;
        return 1.0f;
    }
    int input = selector ? 1 : 0;
    // Takes the counter of this input alone, while BeginBlockRamps empties both; whichever runs
    // first in a block gets the count.
    int changes = m_changeCount[input].exchange(0, std::memory_order_relaxed);
    m_blockTarget[input] = m_target[input].load(std::memory_order_relaxed);
    if (m_blockTarget[input] != m_rampTarget[input])
        UpdateRamp(input, changes);
    if (step)
        *step = m_step[input];
    for (int i = 0; i < frames && m_current[input] != m_blockTarget[input]; ++i)
        Advance(input);
    // This is the target, not the gain reached so far. The step handed out is that of the latest
    // ramp and stays set after the ramp has ended.
    return m_blockTarget[input];
}
