/*
 * Translates pad, knob and button messages into settings of one deck's slicer and reports those
 * settings back as lamp and knob values. Each call first finds the slicer through the deck's
 * decoder, so a missing deck makes events do nothing and lamps go dark. The pads and the fixed
 * quantisation buttons are told apart by arithmetic on their ids, in HandleEvent and GetOutput
 * alike, which ties both to the order of those ids.
 */
#include "controls/slicer_control.h"

#include <algorithm>
#include <cmath>

#include "bus/userio_manager.h"
#include "deck/slicer.h"
#include "deck/turntable_decoder.h"

namespace {

constexpr int kEvents[] = {kSlice1,
                           kSlice2,
                           kSlice3,
                           kSlice4,
                           kSlice5,
                           kSlice6,
                           kSlice7,
                           kSlice8,
                           kSliceQuantization,
                           kSliceQuantization3,
                           kSliceQuantization6,
                           kSliceQuantization12,
                           kSliceQuantization24,
                           kSliceDomainSize,
                           kSlicerToggleLooped,
                           kSlicerToggleFollow,
                           kSlicerActivate};
// The looped and follow toggles are handled as events but publish no output.
constexpr int kOutputs[] = {kSlice1,
                            kSlice2,
                            kSlice3,
                            kSlice4,
                            kSlice5,
                            kSlice6,
                            kSlice7,
                            kSlice8,
                            kSliceQuantization,
                            kSliceQuantization3,
                            kSliceQuantization6,
                            kSliceQuantization12,
                            kSliceQuantization24,
                            kSliceDomainSize,
                            kSlicerActivate};

}  // namespace

CUserIOSlicerControl::CUserIOSlicerControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    // Kept so that the destructor unregisters with the very deck index used here.
    m_receiverDeck = deckIndex;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
}

CUserIOSlicerControl::~CUserIOSlicerControl()
{
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
}

// The limits lie halfway between the positions GetOutput reports, steps / 24: 0.125, 0.25, 0.5 and
// 1. A reported value fed back therefore selects the same steps: 0.25 falls between 0.1875 and
// 0.375 and gives 6. A NaN fails each comparison and gives 24.
int CUserIOSlicerControl::QuantisationOfKnob(float value)
{
    if (value < 0.1875f)
        return 3;
    if (value < 0.375f)
        return 6;
    return value < 0.75f ? 12 : 24;
}

// Adding 1.5 and truncating rounds value * 6 to the nearest whole number and shifts it to 1 to 7,
// the power of two to use. Position 0 gives 2 beats, 0.5 gives 4.5, cut to 4, so 16 beats, and 1
// gives 128. A value that is not finite gives 2, as its conversion to int would be undefined.
int CUserIOSlicerControl::DomainOfKnob(float value)
{
    const int n = std::isfinite(value) ? std::clamp(static_cast<int>(value * 6.0f + 1.5f), 1, 7) : 1;
    return 1 << n;
}

// The slicer is a part of the decoder, so the pointer is good only as long as the decoder lives;
// callers fetch it for each message and do not store it.
CSlicer* CUserIOSlicerControl::GetSlicer(int deck) const
{
    CTurntableDecoder* decoder = GetDeck(deck);
    return decoder != nullptr ? &decoder->GetSlicer() : nullptr;
}

bool CUserIOSlicerControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    CSlicer* slicer = GetSlicer(record->deck);
    if (slicer == nullptr)
        return false;
    const bool pressed = record->GetBool();
    switch (event) {
    case kSlice1:
    case kSlice2:
    case kSlice3:
    case kSlice4:
    case kSlice5:
    case kSlice6:
    case kSlice7:
    case kSlice8:
        // Needs the eight slice ids to be consecutive: kSlice3 triggers slice 2, counted from 0.
        // The release sends -1 in place of a slice.
        slicer->TriggerSlice(pressed ? event - kSlice1 : -1);
        break;
    case kSliceQuantization:
        slicer->SetQuantiseSteps(QuantisationOfKnob(record->GetFloat()));
        break;
    case kSliceQuantization3:
    case kSliceQuantization6:
    case kSliceQuantization12:
    case kSliceQuantization24:
        if (pressed)
            slicer->SetQuantiseSteps(3 << (event - kSliceQuantization3));
        break;
    case kSliceDomainSize: {
        const int beats = DomainOfKnob(record->GetFloat());
        // A knob sends many values within one step, for example 0.5 and 0.52, which both mean 16
        // beats; the slicer is told only when the size changes.
        if (beats != slicer->GetWindowBeats())
            slicer->SetWindowBeats(beats);
        break;
    }
    case kSlicerToggleLooped:
        if (pressed)
            slicer->SetLooped(!slicer->IsLooped());
        break;
    case kSlicerToggleFollow:
        if (pressed)
            slicer->SetFollow(!slicer->IsFollowing());
        break;
    case kSlicerActivate:
        // The slicer button: an absolute message sets the slicer on or off, a press switches it.
        if (record->absolute)
            slicer->SetEnabled(pressed);
        else if (pressed)
            slicer->SetEnabled(!slicer->IsEnabled());
        break;
    default:
        break;
    }
    return false;
}

bool CUserIOSlicerControl::IsFloatOutput(int outputId)
{
    // Must name the same ids that GetOutput answers with makeFloat.
    return outputId == kSliceQuantization || outputId == kSliceDomainSize;
}

UserIO_MessageData* CUserIOSlicerControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    CSlicer* slicer = GetSlicer(deck);
    auto makeInt = [&](bool on) {
        return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, on ? 1 : 0, 0);
    };
    auto makeFloat = [&](float value) {
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, value, 0);
    };
    switch (outputId) {
    case kSlice1:
    case kSlice2:
    case kSlice3:
    case kSlice4:
    case kSlice5:
    case kSlice6:
    case kSlice7:
    case kSlice8:
        // A pad lights while the slicer plays its slice (an idle slicer plays none).
        return makeInt(slicer != nullptr && slicer->IsActive() && slicer->GetPlayingSlice() == outputId - kSlice1);
    case kSliceQuantization:
        // Reported as a knob position that QuantisationOfKnob maps back to the same steps, such as
        // 6 / 24 = 0.25.
        return makeFloat(slicer != nullptr ? slicer->GetQuantiseSteps() / 24.0f : 0.0f);
    case kSliceQuantization3:
    case kSliceQuantization6:
    case kSliceQuantization12:
    case kSliceQuantization24:
        // These lamps need an active slicer, while the knob value above is reported for an idle
        // one too. The shift binds tighter than the comparison, so the steps are compared with 3,
        // 6, 12 or 24.
        return makeInt(slicer != nullptr && slicer->IsActive() &&
                       slicer->GetQuantiseSteps() == 3 << (outputId - kSliceQuantization3));
    case kSliceDomainSize:
        // This is the number of beats itself, not a knob position from 0 to 1, so it cannot be fed
        // back through DomainOfKnob.
        return makeFloat(slicer != nullptr ? static_cast<float>(slicer->GetWindowBeats()) : 0.0f);
    case kSlicerActivate:
        return makeInt(slicer != nullptr && slicer->IsEnabled());
    default:
        return nullptr;
    }
}
