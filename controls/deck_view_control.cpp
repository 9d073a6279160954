#include "controls/deck_view_control.h"

#include "bus/userio_manager.h"
#include "foundation/preferences.h"

namespace {

constexpr int kEvents[] = {kLayoutOptions, kToggleLayoutOptions, kToggleLibraryMode};
constexpr const char16_t* kDeckViewKey = u"Deck_View";

int DeckCountOfSet(int deckSet)
{
    switch (deckSet) {
    case kCPRDecks:
        return 2;
    case kAbletonDecks:
        return 8;
    default:
        return 4;
    }
}

}  // namespace

CDeckViewControl::CDeckViewControl(int deckSet, CVirtualPlayerManager* provider, int (*hardwareDecks)())
    : CUserOutputController(deckSet, provider), CUserIOMessageReceiver(deckSet, provider),
      m_deckCount(DeckCountOfSet(deckSet)), m_hardwareDecks(hardwareDecks)
{
    m_propertyCount = kOptionCount;
    int32_t stored = 0;
    if (GetPreferenceInt32(kDeckViewKey, &stored, 1) && stored >= kHorizontal && stored <= kFourDeckVertical)
        m_options[0] = m_lastDeckView = stored;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    RegisterUserOutputController(kLayoutOptions, this, -1, deckSet);
}

CDeckViewControl::~CDeckViewControl()
{
    UnregisterUserOutputController(kLayoutOptions, this, -1, m_outputDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
}

const char* CDeckViewControl::ViewName(int view)
{
    switch (view) {
    case kHorizontal:
        return "Horizontal";
    case kTwoDeckVertical:
        return "2 Deck Vertical";
    case kFourDeckVertical:
        return "4 Deck Vertical";
    default:
        return "";
    }
}

void CDeckViewControl::SetOption(int index, int value)
{
    if (index < 0 || index >= kOptionCount)
        return;
    if (index != 0) {
        m_options[index] = index == 1 && value > 1 ? 0 : value;
        return;
    }
    int view = kHorizontal;
    if (value == kFourDeckVertical) {
        const int hardware = m_hardwareDecks ? m_hardwareDecks() : 0;
        const int decks = hardware > 0 ? hardware : m_deckCount;
        view = decks > 3 ? kFourDeckVertical : kHorizontal;
    } else if (value == kTwoDeckVertical) {
        view = kTwoDeckVertical;
    }
    m_options[0] = view;
    m_lastDeckView = view;
    SetPreferenceInt32(kDeckViewKey, view, 1);
}

bool CDeckViewControl::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    const int property = record->property < 0 ? 0 : record->property;
    switch (event) {
    case kLayoutOptions:
        SetOption(property, record->GetInt());
        return true;
    case kToggleLayoutOptions:
        if (record->GetInt() != 0)
            SetOption(property, (GetOption(property) + 1) % kOptionCount);
        return false;
    case kToggleLibraryMode:
        // Option 0 only holds deck views: 3 is out of range and ends in the horizontal view.
        SetOption(0, m_options[0] == 3 ? m_lastDeckView : 3);
        return false;
    default:
        return false;
    }
}

UserIO_MessageData* CDeckViewControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    if (outputId != kLayoutOptions)
        return nullptr;
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, GetOption(property), property);
}
