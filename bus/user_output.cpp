/*
 * Compares each output's current value with the last one published, hands changes to the matching
 * views and stores persisted ones as integer preferences. Publish drives this for one output
 * record at a time: it asks GetOutput for a value, drops it if unchanged, and otherwise returns it
 * for the caller to keep as the next "last" record. The view half turns layout attributes or a
 * message into an output id and property, and remembers its own registrations so that destruction
 * undoes exactly those.
 */
#include "bus/user_output.h"

#include "bus/message_names.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"

namespace {

int32_t StoredFraction(float value)
{
    // Truncates toward zero: 0.5 is stored as 5000. The negated comparisons also catch NaN, which
    // fails every ordering test and becomes 0. Out-of-range values are clamped, because casting
    // them to int32_t would be undefined: 300000.0 scales to 3e9 and gives 2147483647.
    float scaled = value * 10000.0f;
    if (!(scaled > -2147483648.0f))
        return scaled != scaled ? 0 : -2147483647 - 1;
    if (!(scaled < 2147483648.0f))
        return 2147483647;
    return static_cast<int32_t>(scaled);
}

// Whether the value is the last one published. Records of the last one's own int or float kind (the
// most outputs) compare their values here, as Equals would, without its two virtual reads.
bool SameValue(const UserIO_MessageData* last, const UserIO_MessageData* result)
{
    if (last->kind == result->kind) {
        if (last->kind == kUserIOIntKind)
            return static_cast<const UserIO_IntMessageData*>(last)->value ==
                   static_cast<const UserIO_IntMessageData*>(result)->value;
        if (last->kind == kUserIOFloatKind)
            return static_cast<const UserIO_FloatMessageData*>(last)->value ==
                   static_cast<const UserIO_FloatMessageData*>(result)->value;
    }
    return last->Equals(result);
}

}  // namespace

// ---- CUserOutputController

UserIO_MessageData* CUserOutputController::Publish(const CUserOutputViewList* views, UserIO_MessageData* last,
                                                   UserIO_MessageData* working, int outputId, int deck)
{
    if (!last)
        return nullptr;
    UserIO_MessageData* result = GetOutput(working, outputId, deck, last->property);
    // Returning here leaves last->changed set, so a forced publication stays pending until the
    // controller has a value.
    if (!result)
        return nullptr;
    // Either flag forces publication even when the values are equal. An unchanged result is
    // deleted only if GetOutput made a new record; the working record still belongs to the caller.
    if (!result->changed && !last->changed && SameValue(last, result)) {
        if (result != working)
            delete result;
        return nullptr;
    }
    if (views)
        for (CUserOutputView* view : *views)
            if (view->GetProperty() == result->property)
                view->OnOutput(result);
    last->changed = false;
    // Published once: the next tick compares against it without forcing.
    result->changed = false;
    int persist = 0;
    char16_t* key = GetPersistKey(outputId, deck, result->property, &persist);
    if (!key)
        return result;
    if (result->kind == kUserIOFloatKind)
        SetPreferenceInt32(key, StoredFraction(result->GetFloat()), persist);
    else
        SetPreferenceInt(key, result->GetInt(), persist);
    delete[] key;
    return result;
}

char16_t* CUserOutputController::GetPersistKey(int, int, int, int* persist)
{
    if (persist)
        *persist = 0;
    return nullptr;
}

// Must agree with the kind of record GetOutput produces: Publish picks the stored scale from the
// record's kind, while RegisterOutputController uses this answer to undo it.
bool CUserOutputController::IsFloatOutput(int) { return false; }

float CUserOutputController::GetDefaultValue(int) { return 0.0f; }

UserIO_MessageData* CUserOutputController::MakeBoolOutput(UserIO_MessageData* record, int outputId, bool value,
                                                          int deck)
{
    return SetUserIOIntMessage(record, outputId, m_outputDeckSet, deck, value ? 1 : 0, 0);
}

// ---- CUserOutputView

CUserOutputView::~CUserOutputView()
{
    // Each unregistration takes the manager's registry lock, which PublishOutputs holds while it
    // calls OnOutput, so a view must not be destroyed from inside OnOutput.
    for (const Registration& r : m_registrations)
        UnregisterUserOutputReceiver(r.outputId, this, r.deck, r.deckSet);
}

void CUserOutputView::LeaveOwnerRegistration(int deck, int deckSet)
{
    if (m_outputId == -1)
        return;
    for (const Registration& r : m_registrations)
        if (r.outputId == m_outputId && r.deck == deck && r.deckSet == deckSet)
            return;
    UnregisterUserOutputReceiver(m_outputId, this, deck, deckSet);
}

void CUserOutputView::RegisterFor(int outputId, int deck, int deckSet)
{
    // A duplicate address is ignored, so the destructor leaves each address once.
    for (const Registration& r : m_registrations)
        if (r.outputId == outputId && r.deck == deck && r.deckSet == deckSet)
            return;
    RegisterUserOutputReceiver(outputId, this, deck, deckSet);
    m_registrations.push_back({outputId, deck, deckSet});
}

void CUserOutputView::ReadOutputAttributes(int count, const char16_t* const* names, const char16_t* const* values,
                                           int deck, int deckSet)
{
    bool haveOutput = false;
    for (int i = 0; i < count && names && values; ++i) {
        if (!names[i] || !values[i])
            continue;
        if (WStrCmp(names[i], u"userio_output") == 0) {
            m_outputId = MessageIdFromName(values[i]);
            haveOutput = true;
        } else if (WStrCmp(names[i], u"userio_property") == 0) {
            m_property = WStrToInt(values[i]);
        }
    }
    // Registered only after the loop, so m_property is final whatever the attribute order:
    // registration compares the view's property with the output's to decide whether to resend the
    // current value.
    if (haveOutput)
        RegisterFor(m_outputId, deck, deckSet);
}

// Leaves m_outputId and m_property alone. Each match registers at once with the property the view
// has by then; two matches give two registrations and return the second id.
int CUserOutputView::AddOutputAttributeAt(const char16_t* attribute, int count, const char16_t* const* names,
                                          const char16_t* const* values, int deck, int deckSet)
{
    int last = -1;
    for (int i = 0; i < count && names && values && attribute; ++i) {
        if (!names[i] || !values[i] || WStrCmp(names[i], attribute) != 0)
            continue;
        int id = MessageIdFromName(values[i]);
        RegisterFor(id, deck, deckSet);
        last = id;
    }
    return last;
}

void CUserOutputView::SetOutputFromMessage(const UserIO_MessageData* record)
{
    if (!record)
        return;
    m_outputId = record->event;
    m_property = record->property;
}

// ---- CUserIOMessageReceiver

bool CUserIOMessageReceiver::ValueEquals(const UserIO_MessageData* record, int n) const
{
    return record && record->GetInt() == n;
}
