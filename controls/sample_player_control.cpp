/*
 * Turns controller and button messages into calls on the sample player manager and reads the
 * manager's state back for the lamps. The constructor registers the handled events and the
 * published outputs; the destructor withdraws both. HandleEvent takes the slot and output from the
 * message, and GetOutput asks the manager afresh on each call, so no copy of the routing is held
 * here that could fall out of step.
 */
#include "controls/sample_player_control.h"

#include <algorithm>
#include <cmath>

#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "deck/sample_player.h"

namespace {

constexpr int kEvents[] = {kSamplePlayerOutputSelect,       kSamplePlayerSlotOutputSelect,
                           kSamplePlayerSlotMasterOutput,   kSamplePlayerOutputGainRelative,
                           kSamplePlayerOutputGainAbsolute, kEjectSlotSamplePlayer};
constexpr int kOutputIds[] = {kSamplePlayerOutputSelect, kSamplePlayerSlotOutputSelect, kSamplePlayerSlotMasterOutput,
                              kSamplePlayerPlaying};
// The gain an absolute control at 0 gives: silence.
constexpr double kSilenceDb = -10000.0;

}  // namespace

CUserIOSamplePlayerControl::CUserIOSamplePlayerControl(CSamplePlayerManager* manager)
    : CUserOutputController(kSamplePlayerDecks, manager), CUserIOMessageReceiver(kSamplePlayerDecks, manager),
      m_manager(manager)
{
    m_propertyCount = kOutputs;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, kSamplePlayerDecks);
    for (int output : kOutputIds)
        RegisterUserOutputController(output, this, -1, kSamplePlayerDecks);
}

CUserIOSamplePlayerControl::~CUserIOSamplePlayerControl()
{
    // The withdrawal runs in the destructor body, before the base classes are destroyed, and must
    // name the same ids, deck and deck set as the registration.
    for (int output : kOutputIds)
        UnregisterUserOutputController(output, this, -1, kSamplePlayerDecks);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, kSamplePlayerDecks);
}

bool CUserIOSamplePlayerControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr || m_manager == nullptr)
        return false;
    const int slot = record->deck;
    const int output = record->property;
    const bool pressed = record->GetBool();
    CSamplePlayerComponent* component = m_manager->GetSlot(slot);
    switch (event) {
    case kSamplePlayerOutputSelect:
        // A release is passed on unconsumed; a second action on it would undo or repeat what the
        // press did.
        if (!pressed)
            return false;
        m_manager->SelectManagerOutput(output);
        return true;
    case kSamplePlayerSlotOutputSelect:
        if (!pressed)
            return false;
        // The press counts as consumed even when the slot does not exist.
        if (component != nullptr)
            component->SelectSlotOutput(output);
        return true;
    case kSamplePlayerSlotMasterOutput:
        if (!pressed)
            return false;
        if (component != nullptr)
            component->SetUseManagerOutput(!component->UsesManagerOutput());
        return true;
    case kSamplePlayerOutputGainRelative: {
        // A message without a divisor above 1 (one built in the program) counts as seven-bit.
        const int divisor = record->GetDivisor() > 1 ? record->GetDivisor() : 127;
        // A full turn of the divisor spans 48 dB: one step of 127 adds 1 / 127 * 48, about 0.38
        // dB, to the present gain. From silence at -10000 dB, a small step up is clamped to -24
        // dB, so the knob recovers at once.
        const double db =
            double(GetUserIORelativeDelta(record)) / divisor * 2.0 * kGainRangeDb + m_manager->GetMasterGainDb();
        m_manager->SetMasterGainDb(std::clamp(db, -kGainRangeDb, kGainRangeDb));
        return true;
    }
    case kSamplePlayerOutputGainAbsolute: {
        const float v = record->GetFloat();
        // A NaN fails the test against 0 and would pass through std::min into the gain, so such a
        // message is consumed without effect.
        if (!std::isfinite(v))
            return true;
        // Position 1 gives +24 dB, 0.5 gives 0 dB and 0.25 gives -12 dB. Just above 0 the gain is
        // near -24 dB, and at 0 it drops to silence.
        m_manager->SetMasterGainDb(v <= 0.0f ? kSilenceDb
                                             : std::min(double(v), 1.0) * 2.0 * kGainRangeDb - kGainRangeDb);
        return true;
    }
    case kEjectSlotSamplePlayer:
        m_manager->LoadSongToSlot(nullptr, slot);
        return true;
    default:
        return false;
    }
}

UserIO_MessageData* CUserIOSamplePlayerControl::GetOutput(UserIO_MessageData* working, int outputId, int deck,
                                                          int property)
{
    CSamplePlayerComponent* slot = m_manager != nullptr ? m_manager->GetSlot(deck) : nullptr;
    int value = 0;
    switch (outputId) {
    case kSamplePlayerOutputSelect:
        value = m_manager != nullptr && m_manager->GetManagerOutput() == property;
        break;
    case kSamplePlayerSlotOutputSelect:
        // While the slot follows the manager's output, every property reports 4. Otherwise the
        // slot's own output reports 1 and the others 0.
        if (slot != nullptr)
            value = slot->UsesManagerOutput() ? 4 : slot->GetSlotOutput() == property;
        break;
    case kSamplePlayerSlotMasterOutput:
        // No such slot: nothing is routed and nothing plays, so the lamps stay dark.
        value = slot != nullptr && slot->UsesManagerOutput();
        // This state exists once per slot, so the message carries property 0 whichever one was
        // asked for.
        property = 0;
        break;
    case kSamplePlayerPlaying:
        value = slot != nullptr && slot->IsPlaying();
        property = 0;
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, property);
}
