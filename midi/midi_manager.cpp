/*
 * Owns the managers of the connected MIDI devices, one list for input and one for output, and
 * carries each device from connection to removal. Creation picks a class by device name or mode
 * number; the create-by-name calls also reserve a pending slot, and LoadBuiltInMappings later
 * finishes pending devices that have both halves: mapping, mode request, output start, slot
 * release. Received bytes pass through a parser per device to its input manager, while OutputTick
 * sends start-up messages and then the regular output. Preset and learn calls are handed to the
 * learnable inputs. m_inputLock and m_outputLock guard this state; where a method holds both, it
 * takes the input lock first.
 */
#include "midi/midi_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/supported_controllers.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "gui/gui_midi_assignable_control.h"
#include "midi/midi_display_manager.h"
#include "midi/midi_hooks.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_input_manager_models.h"
#include "midi/midi_mapping_document.h"
#include "midi/midi_model_output_managers.h"
#include "midi/midi_output_manager.h"
#include "platform/file_ops.h"

#include <tinyxml.h>

namespace {

// This and kNSFXName are used both as table names and as identities: LoadBuiltInMappings compares
// the pointer itself, so its loop must run over these same constants.
constexpr const char16_t* kVFXName = u"VFX-1";
// The mode messages of the MixDeck Express and the MIXDECK (they have no name of their own).
constexpr int kMixDeckExpressMode = 851;
constexpr int kNumarkMixDeckMode = 852;
constexpr const char16_t* kNSFXName = u"Numark NSFX";

// A null name on the right matches nothing, while a string object without text counts as empty.
bool SameName(const CWideString& a, const char16_t* b)
{
    return b && std::u16string_view(a.GetString() ? a.GetString() : u"") == std::u16string_view(b);
}

// Compares the text, not the pointers. Null equals nothing, not even another null, so a table row
// without a name is never found.
bool SameText(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == b; }

// Takes over the buffer of the conversion and frees it; a failed conversion becomes an empty
// string.
std::string ToUTF8(const CWideString& text)
{
    std::unique_ptr<char[]> utf8(text.ToUTF8());
    return utf8 ? std::string(utf8.get()) : std::string();
}

void LogLine(const std::string& line)
{
    const CWideString text(line.c_str());
    AppendLogLine(text.GetString(), u"MIDI.log", true);
}

const SupportedControllerInfo* RowOfName(const char16_t* name)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        if (SameText(row.modelName, name))
            return &row;
    return nullptr;
}

}  // namespace

// The Parts of the protocol name the Xone:DX's input "Allen&Heath Xone:DX MIDI 1", the DDJ-S1
// "PIONEER DDJ-S1" (08E4:015C once it switched its mode) and the Twitch "Twitch"; the NS7 family and
// the Denon units go by their product names.
const SpecialMIDIModel kSpecialMIDIModels[kSpecialMIDIModelCount] = {
    {u"Numark NS7", kNumarkNS7Mode, 0, true, false, false, u"Numark NS7 Specific"},
    {u"Numark NK14", kNumarkNK14Mode, 0, true, false, false, u"Numark NK14 Specific"},
    {u"Numark NS6", kNS6Mode, 0, true, false, false, nullptr},
    {u"Denon HCX", kDenonHCXMode, 0, true, false, false, u"Denon HCX"},
    {u"Denon DN-HC4500", kDenonHCXMode, 0, false, false, true, u"Denon DN-HC4500"},
    {u"Allen&Heath Xone:DX MIDI 1", kAHDXMode, 0, true, false, false, u"AHDX"},
    {u"PIONEER DDJ-S1", kDDJS1Mode, 0x015C, true, false, false, u"Pioneer DDJ-S1"},
    {u"Twitch", kNovationTwitchMode, 0, true, false, false, u"Novation Twitch"},
    {kVFXName, 0, 0, false, true, false, u"Vestax VFX1"},
    {kNSFXName, kNumarkNSFXModel, 0, false, true, false, u"Numark NK14 Specific"},
};

// Covers the controllers that have no row in kSupportedControllers; null means that the name is
// not one of them.
const SpecialMIDIModel* FindSpecialMIDIModel(const char16_t* name)
{
    for (const SpecialMIDIModel& model : kSpecialMIDIModels)
        if (SameText(model.name, name))
            return &model;
    return nullptr;
}

// -1 marks a free slot, so all slots must hold it before the first device is created.
CMIDIManager::CMIDIManager()
{
    std::fill(std::begin(m_pendingInputs), std::end(m_pendingInputs), -1);
    std::fill(std::begin(m_pendingOutputs), std::end(m_pendingOutputs), -1);
}

// Each removal erases the front element, which is what ends the loops. The managers go through the
// normal removal, so their disconnect messages are still posted.
CMIDIManager::~CMIDIManager()
{
    m_inputLock.Lock();
    while (!m_inputs.empty())
        RemoveInputManager(m_inputs.front().get());
    m_inputLock.Unlock();
    m_outputLock.Lock();
    while (!m_outputs.empty())
        RemoveOutputManager(m_outputs.front().get());
    m_outputLock.Unlock();
}

// ---- Creation and removal

CMIDIInputManager* CMIDIManager::CreateInputManager(int deviceId, const char16_t* deviceName)
{
    m_inputLock.Lock();
    // A device id has at most one input manager. Asking again returns the existing one and posts
    // no second connect message.
    if (CMIDIInputManager* existing = FindInputManager(deviceId)) {
        m_inputLock.Unlock();
        return existing;
    }
    CMIDIInputManager* made = nullptr;
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        if (!SameText(row.modelName, deviceName))
            continue;
        std::unique_ptr<CMIDIInputManager> manager =
            CreateModelInputManager(row.modeMessage, deviceId, deviceName, this);
        // The raw pointer is taken before the move, which leaves the unique_ptr empty.
        made = manager.get();
        m_inputs.push_back(std::move(manager));
        ReserveInputSlot(deviceId);
    }
    if (const SpecialMIDIModel* model = FindSpecialMIDIModel(deviceName)) {
        // This model needs an input class of its own, and its mode number could not select it,
        // because the table gives it the same mode as the Denon HCX.
        if (model->hc4500Input)
            m_inputs.push_back(std::make_unique<CMIDIHC4500InputManager>(deviceId, deviceName));
        else
            m_inputs.push_back(CreateModelInputManager(model->modeMessage, deviceId, deviceName, this));
        made = m_inputs.back().get();
        ReserveInputSlot(deviceId);
    }
    // For an unknown name nothing was made: no stream, no message, and null is returned. A known
    // device gets a parser of its own, so the bytes of two devices are never mixed.
    if (made) {
        auto stream = std::make_unique<InputStream>();
        stream->deviceId = deviceId;
        m_streams.push_back(std::move(stream));
        PostAppMessage(kMIDIInputDeviceConnected, deviceId, nullptr);
    }
    m_inputLock.Unlock();
    return made;
}

// Creates both halves for a model known by its mode number, with separate ids for source and
// destination, and returns the input half. Halves that exist already are kept. No pending slot is
// reserved here, so LoadBuiltInMappings passes these devices by unless a slot is reserved
// separately.
CMIDIInputManager* CMIDIManager::AddModelManagers(int modeMessage, int sourceId, int destinationId,
                                                  const char16_t* deviceName)
{
    m_inputLock.Lock();
    CMIDIInputManager* made = FindInputManager(sourceId);
    if (!made) {
        m_inputs.push_back(CreateModelInputManager(modeMessage, sourceId, deviceName, this));
        made = m_inputs.back().get();
        auto stream = std::make_unique<InputStream>();
        stream->deviceId = sourceId;
        m_streams.push_back(std::move(stream));
        PostAppMessage(kMIDIInputDeviceConnected, sourceId, nullptr);
    }
    // Taken inside the input lock. The same order applies wherever both are held, since the
    // opposite order in one place could block two threads on each other.
    m_outputLock.Lock();
    if (!FindOutputManager(destinationId)) {
        m_outputs.push_back(MakeOutputManager(modeMessage, destinationId, deviceName));
        PostAppMessage(kMIDIOutputDeviceConnected, destinationId, nullptr);
    }
    m_outputLock.Unlock();
    m_inputLock.Unlock();
    return made;
}

// Selects the output class by mode number; four Numark modes share one class, which gets the mode
// to tell them apart. A mode without a case gets the plain manager.
std::unique_ptr<CMIDIOutputManager> CMIDIManager::MakeOutputManager(int modeMessage, int deviceId,
                                                                    const char16_t* deviceName)
{
    switch (modeMessage) {
    case kDenonHCXMode:
        return std::make_unique<CMIDIOutputManagerHCX>(deviceId, deviceName, 1);
    case kNovationTwitchMode:
        return std::make_unique<CMIDIOutputManagerTwitch>(deviceId, deviceName);
    case kAHDXMode:
        return std::make_unique<CMIDIOutputManagerAHDX>(deviceId, deviceName);
    case kDDJS1Mode:
        return std::make_unique<CMIDIOutputManagerDDJS1>(deviceId, deviceName, this);
    case kNumarkNS7Mode:
    case kNumarkNK14Mode:
    case kNS6Mode:
    case kNumarkNSFXModel:
        return std::make_unique<CMIDIOutputManagerNS7>(deviceId, deviceName, modeMessage, this);
    default:
        return std::make_unique<CMIDIOutputManager>(deviceId, deviceName);
    }
}

// Differs from CreateInputManager when the id is already in use: the existing manager is removed
// and no new one is made. It takes no lock itself.
void CMIDIManager::CreateOutputManager(int deviceId, const char16_t* deviceName)
{
    if (CMIDIOutputManager* existing = FindOutputManager(deviceId)) {
        RemoveOutputManager(existing);
        return;
    }
    const SupportedControllerInfo* row = RowOfName(deviceName);
    const SpecialMIDIModel* special = FindSpecialMIDIModel(deviceName);
    if (!row && !special)
        return;
    // The class by the model: the models with messages of their own get their own manager (the HCX's
    // unit number is not known here, so it counts as the first unit); the MixDeck family's displays
    // are driven by a display manager the output manager owns.
    const int mode = row ? row->modeMessage : special->modeMessage;
    m_outputs.push_back(MakeOutputManager(mode, deviceId, deviceName));
    CMIDIOutputManager* made = m_outputs.back().get();
    // The display manager gets a bare pointer to the output manager that owns it, so it can be
    // built only after that manager exists.
    if (mode == kMixDeckExpressMode)
        made->SetDisplayManager(std::make_unique<CMIDIMixDeckExpressDisplayManager>(made));
    else if (mode == kNumarkMixDeckMode || mode == kMixDeckQuadMode)
        made->SetDisplayManager(std::make_unique<CMIDIMixDeckDisplayManager>(made, mode));
    ReserveOutputSlot(deviceId);
    PostAppMessage(kMIDIOutputDeviceConnected, deviceId, nullptr);
}

// Announces the loss of the device, then frees its slot, its parser and at last the manager. A
// manager that is not in the list, null included, is ignored, so the results of the Find methods
// can be passed in unchecked. No lock is taken here.
void CMIDIManager::RemoveInputManager(CMIDIInputManager* manager)
{
    auto it = std::find_if(m_inputs.begin(), m_inputs.end(), [&](const auto& m) { return m.get() == manager; });
    if (it == m_inputs.end())
        return;
    const CWideString& name = manager->GetDeviceName();
    // The value 0 reports the hardware as gone, the counterpart of the 1 posted in
    // LoadBuiltInMappings. A connectionMessage of -1 means that the row has none.
    for (const SupportedControllerInfo& row : kSupportedControllers)
        if (row.connectionMessage != -1 && SameName(name, row.modelName))
            PostAppMessage(row.connectionMessage, 0, nullptr);
    if (SameName(name, kVFXName))
        PostAppMessage(kVFXHardwareConnected, 0, nullptr);
    if (SameName(name, kNSFXName))
        PostAppMessage(kNSFXHardwareConnected, 0, nullptr);
    const int id = manager->GetDeviceId();
    PostAppMessage(kMIDIInputDeviceDisconnected, id, nullptr);
    ReleaseInputSlot(id);
    m_streams.erase(
        std::remove_if(m_streams.begin(), m_streams.end(), [&](const auto& s) { return s->deviceId == id; }),
        m_streams.end());
    // The erase destroys the manager, so its name and id have to be used before this point.
    m_inputs.erase(it);
}

void CMIDIManager::RemoveOutputManager(CMIDIOutputManager* manager)
{
    auto it = std::find_if(m_outputs.begin(), m_outputs.end(), [&](const auto& m) { return m.get() == manager; });
    if (it == m_outputs.end())
        return;
    const int id = manager->GetDeviceId();
    PostAppMessage(kMIDIOutputDeviceDisconnected, id, nullptr);
    ReleaseOutputSlot(id);
    // RunStartup finds a waiting start-up by device id alone. If it stayed behind, the next device
    // with this id would receive the old messages.
    m_startups.erase(
        std::remove_if(m_startups.begin(), m_startups.end(), [&](const PendingStartup& s) { return s.deviceId == id; }),
        m_startups.end());
    m_outputs.erase(it);
}

void CMIDIManager::RemoveInputManagerById(int deviceId)
{
    m_inputLock.Lock();
    RemoveInputManager(FindInputManager(deviceId));
    m_inputLock.Unlock();
}

void CMIDIManager::RemoveInputManagerByName(const char16_t* name)
{
    m_inputLock.Lock();
    RemoveInputManager(FindInputManagerByName(name));
    m_inputLock.Unlock();
}

void CMIDIManager::RemoveOutputManagerById(int deviceId) { RemoveOutputManager(FindOutputManager(deviceId)); }

void CMIDIManager::RemoveOutputManagerByName(const char16_t* name)
{
    RemoveOutputManager(FindOutputManagerByName(name));
}

// Like the other Find methods it takes no lock. The pointer is good only as long as the manager
// stays in the list, so callers that use it keep the lock until they are done.
CMIDIInputManager* CMIDIManager::FindInputManager(int deviceId)
{
    for (const auto& m : m_inputs)
        if (m->GetDeviceId() == deviceId)
            return m.get();
    return nullptr;
}

// With two devices of the same name the first in the list is returned; only the id tells them
// apart.
CMIDIInputManager* CMIDIManager::FindInputManagerByName(const char16_t* name)
{
    for (const auto& m : m_inputs)
        if (SameName(m->GetDeviceName(), name))
            return m.get();
    return nullptr;
}

CMIDIOutputManager* CMIDIManager::FindOutputManager(int deviceId)
{
    for (const auto& m : m_outputs)
        if (m->GetDeviceId() == deviceId)
            return m.get();
    return nullptr;
}

CMIDIOutputManager* CMIDIManager::FindOutputManagerByName(const char16_t* name)
{
    for (const auto& m : m_outputs)
        if (SameName(m->GetDeviceName(), name))
            return m.get();
    return nullptr;
}

int CMIDIManager::GetInputCount()
{
    m_inputLock.Lock();
    const int count = int(m_inputs.size());
    m_inputLock.Unlock();
    return count;
}

int CMIDIManager::GetOutputCount()
{
    m_outputLock.Lock();
    const int count = int(m_outputs.size());
    m_outputLock.Unlock();
    return count;
}

// The name is copied out while the lock is held. For an unknown id the output string keeps its old
// value and the result is false.
bool CMIDIManager::GetInputName(int deviceId, CWideString* out)
{
    m_inputLock.Lock();
    CMIDIInputManager* m = FindInputManager(deviceId);
    if (m)
        *out = m->GetDeviceName();
    m_inputLock.Unlock();
    return m != nullptr;
}

bool CMIDIManager::GetOutputName(int deviceId, CWideString* out)
{
    m_outputLock.Lock();
    CMIDIOutputManager* m = FindOutputManager(deviceId);
    if (m)
        *out = m->GetDeviceName();
    m_outputLock.Unlock();
    return m != nullptr;
}

// Lets a caller hold the output lock over several calls, such as the output removals, which do not
// take it themselves. Each call with true needs one with false.
void CMIDIManager::LockOutputs(bool lock)
{
    if (lock)
        m_outputLock.Lock();
    else
        m_outputLock.Unlock();
}

// Forgets which devices are waiting for their set-up but leaves the managers in place.
// LoadBuiltInMappings then passes them over, because it works on pending inputs only.
void CMIDIManager::ResetDeviceSlots()
{
    m_inputLock.Lock();
    m_outputLock.Lock();
    std::fill(std::begin(m_pendingInputs), std::end(m_pendingInputs), -1);
    std::fill(std::begin(m_pendingOutputs), std::end(m_pendingOutputs), -1);
    m_outputLock.Unlock();
    m_inputLock.Unlock();
}

namespace {

// Takes the first free slot, but only after the whole table was searched for the id. With slots 5
// and -1, id 7 goes into the second, while id 5 is logged as a duplicate and refused. A full table
// is refused without a log line. As -1 means free, it cannot serve as a device id.
bool ReserveSlot(int* slots, int deviceId, const char* what)
{
    int* free = nullptr;
    for (int i = 0; i < kMIDIPendingSlots; ++i)
        if (slots[i] == -1 && !free)
            free = &slots[i];
    if (!free)
        return false;
    for (int i = 0; i < kMIDIPendingSlots; ++i) {
        if (slots[i] == deviceId) {
            LogLine(std::string("Can't have 2 of the same ") + what + " device");
            return false;
        }
    }
    *free = deviceId;
    return true;
}

// Releasing an id that holds no slot does nothing, so removal can call it whether or not the
// set-up was finished.
void ReleaseSlot(int* slots, int deviceId)
{
    for (int i = 0; i < kMIDIPendingSlots; ++i)
        if (slots[i] == deviceId)
            slots[i] = -1;
}

}  // namespace

bool CMIDIManager::ReserveInputSlot(int deviceId) { return ReserveSlot(m_pendingInputs, deviceId, "input"); }
bool CMIDIManager::ReserveOutputSlot(int deviceId) { return ReserveSlot(m_pendingOutputs, deviceId, "output"); }

// Pending means created but not yet set up. This is the test that keeps LoadBuiltInMappings from
// setting up a device twice.
bool CMIDIManager::IsInputPending(int deviceId)
{
    return std::find(std::begin(m_pendingInputs), std::end(m_pendingInputs), deviceId) != std::end(m_pendingInputs);
}

void CMIDIManager::ReleaseInputSlot(int deviceId) { ReleaseSlot(m_pendingInputs, deviceId); }
void CMIDIManager::ReleaseOutputSlot(int deviceId) { ReleaseSlot(m_pendingOutputs, deviceId); }

// ---- Built-in mappings

void CMIDIManager::LoadMappingInto(CMIDIInputManager* input, CMIDIOutputManager* output, const char* text)
{
    // Both halves read the same text, since one mapping describes input and output together.
    input->LoadMappingText(text);
    output->LoadOutputMappingText(text);
}

// Finishes the connection of each pending device and can be called repeatedly: finished devices
// hold no slot and are skipped, and those with a missing half or not yet ready stay pending for
// the next call. The locks are taken anew for each model, so packets and output ticks get their
// turn in between. The order is the main table, the special models, the learned mapping, then the
// effects units.
void CMIDIManager::LoadBuiltInMappings()
{
    std::vector<int> completed;
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        m_inputLock.Lock();
        m_outputLock.Lock();
        CMIDIInputManager* input = FindInputManagerByName(row.modelName);
        CMIDIOutputManager* output = FindOutputManagerByName(row.modelName);
        if (!input || !output || !IsInputPending(input->GetDeviceId())) {
            m_outputLock.Unlock();
            m_inputLock.Unlock();
            continue;
        }
        // The question is asked where askReady is false, and the same rows get the mode request
        // below. Rows where it is true are set up without either.
        if (!row.askReady) {
            // The readiness question may wait on the device: asked with no lock held, after which both
            // managers are looked up again (either may have been removed meanwhile).
            const int outputId = output->GetDeviceId();
            m_outputLock.Unlock();
            m_inputLock.Unlock();
            bool ready = false;
            // The output lock keeps the manager from being removed during the question, while the
            // input lock stays free so that packets are still handled.
            m_outputLock.Lock();
            if (CMIDIOutputManager* again = FindOutputManager(outputId))
                ready = again->IsDeviceReady();
            m_outputLock.Unlock();
            if (!ready)
                continue;
            m_inputLock.Lock();
            m_outputLock.Lock();
            input = FindInputManagerByName(row.modelName);
            output = FindOutputManagerByName(row.modelName);
            // The slot is tested again as well, because the device may have been finished or reset
            // while the locks were free.
            if (!input || !output || !IsInputPending(input->GetDeviceId())) {
                m_outputLock.Unlock();
                m_inputLock.Unlock();
                continue;
            }
        }
        // The row's own presets are loaded in table order, followed by the shipped preset found
        // under the model name.
        for (int i = 0; i < row.presetCount; ++i)
            LoadMappingInto(input, output, row.presets[i]);
        if (const char* shipped = GetBuiltInMIDIPreset(row.modelName))
            LoadMappingInto(input, output, shipped);
        // The on-screen platter controls follow the model's jog wheels from now on.
        if (CMIDIHooks* hooks = GetMIDIHooks())
            hooks->SetPlatterType(row.platterWidgetMode);
        if (!row.askReady)
            PostAppMessage(kChangeModeRequest, row.modeMessage, nullptr);
        if (row.connectionMessage != -1)
            PostAppMessage(row.connectionMessage, 1, input);
        // The start-up messages leave first, once the model's start-up delay has passed; the lamps
        // wait for them.
        output->SetPaused(row.startupSequence != nullptr);
        output->Start();
        // The due time is kept within the range of the wrapping clock: 300 ms before the wrap, a
        // delay of 500 ms gives a due time of 200. The entry stores the address of the row, which
        // works because row refers to the table itself and not to a copy.
        if (row.startupSequence)
            m_startups.push_back(PendingStartup{
                output->GetDeviceId(), (GetMilliseconds() + uint32_t(row.startupDelayMs)) % kMillisecondWrap, &row});
        // From here on the device counts as finished. Its id is noted for RestoreAutoSave, which
        // runs when no lock is held.
        ReleaseInputSlot(input->GetDeviceId());
        ReleaseOutputSlot(output->GetDeviceId());
        completed.push_back(input->GetDeviceId());
        m_outputLock.Unlock();
        m_inputLock.Unlock();
    }
    // The controllers outside the table: their mapping, their mode, then their output starts.
    for (const SpecialMIDIModel& model : kSpecialMIDIModels) {
        if (model.effectsUnit)
            continue;
        m_inputLock.Lock();
        m_outputLock.Lock();
        CMIDIInputManager* input = FindInputManagerByName(model.name);
        CMIDIOutputManager* output = FindOutputManagerByName(model.name);
        if (input && output && IsInputPending(input->GetDeviceId())) {
            // A model may have no preset; it then starts with empty mappings and still counts as
            // completed.
            if (const char* shipped = model.preset ? GetBuiltInMIDIPreset(model.preset) : nullptr)
                LoadMappingInto(input, output, shipped);
            if (model.announce)
                PostAppMessage(kChangeModeRequest, model.modeMessage, nullptr);
            // These models have no start-up sequence to wait for, so their lamps may be sent at
            // once.
            output->SetPaused(false);
            output->Start();
            ReleaseInputSlot(input->GetDeviceId());
            ReleaseOutputSlot(output->GetDeviceId());
            completed.push_back(input->GetDeviceId());
        }
        m_outputLock.Unlock();
        m_inputLock.Unlock();
    }
    // Comes after the built-in mappings, so that the learned one is loaded on top of them and not
    // the other way round.
    if (!completed.empty())
        RestoreAutoSave(completed);
    for (const char16_t* unit : {kVFXName, kNSFXName}) {
        m_inputLock.Lock();
        m_outputLock.Lock();
        CMIDIInputManager* input = FindInputManagerByName(unit);
        CMIDIOutputManager* output = FindOutputManagerByName(unit);
        // A unit that is not ready keeps its slot and is asked again on the next call.
        if (input && output && IsInputPending(input->GetDeviceId()) && output->IsDeviceReady()) {
            PostAppMessage(unit == kVFXName ? kVFXHardwareConnected : kNSFXHardwareConnected, 1, nullptr);
            ReleaseInputSlot(input->GetDeviceId());
            ReleaseOutputSlot(output->GetDeviceId());
            output->Start();
        }
        m_outputLock.Unlock();
        m_inputLock.Unlock();
    }
}

// Loads the saved learned mapping into the input it belongs to, provided that this input is among
// the ids just connected. Without a path or a file there is nothing to do.
void CMIDIManager::RestoreAutoSave(const std::vector<int>& connected)
{
    const CWideString wide = GetMIDIPresetPath(kMIDIAutoSavePreset);
    if (wide.GetLength() == 0)
        return;
    const std::string path = ToUTF8(wide);
    if (!platform::PathExistsNoFollow(path))
        return;  // nothing learned yet
    // Read with no lock held: the file may be slow to come.
    TiXmlDocument document;
    if (!LoadMIDIMappingFile(wide.GetString(), &document)) {
        // The built-in mapping stays. The damaged file is kept aside, so that the next learn writes a
        // fresh one without destroying what may still be read by hand.
        std::string aside;
        if (platform::RenameNoReplaceUnique(path, path + ".damaged", &aside))
            LogLine("The learned MIDI mapping " + path +
                    " cannot be read; the built-in mapping is used and the "
                    "file was kept as " +
                    aside);
        else
            LogLine("The learned MIDI mapping " + path + " cannot be read; the built-in mapping is used");
        return;
    }
    // The learned mapping is the one the first editable, learnable manager wrote (SavePreset): it goes
    // back to that manager when the manager has just completed its connection.
    m_inputLock.Lock();
    // Only the first editable and learnable input is considered, connected just now or not. With
    // inputs 3 and 5 both learnable and only 5 just connected, input 3 ends the search and nothing
    // is loaded; giving the mapping to 5 would hand it the assignments of another controller.
    for (const auto& m : m_inputs) {
        if (!m->IsEditable() || !m->IsLearnable())
            continue;
        if (std::find(connected.begin(), connected.end(), m->GetDeviceId()) != connected.end()) {
            m->LoadMappingDocument(document);
            LogLine("The learned MIDI mapping " + path + " was loaded for " + ToUTF8(m->GetDeviceName()));
        }
        break;
    }
    m_inputLock.Unlock();
}

// ---- Presets and learn

bool CMIDIManager::LoadPresetFile(const char16_t* presetName)
{
    // Only the first learnable input gets the file, and its result is returned; false also means
    // that there is no such input.
    bool loaded = false;
    m_inputLock.Lock();
    for (const auto& m : m_inputs) {
        if (m->IsLearnable()) {
            loaded = m->LoadMappingFile(presetName);
            break;
        }
    }
    m_inputLock.Unlock();
    return loaded;
}

// Unlike LoadPresetFile and LoadPresetDocument, this loads the text into all learnable inputs.
void CMIDIManager::LoadPresetText(const char* utf8)
{
    m_inputLock.Lock();
    for (const auto& m : m_inputs)
        if (m->IsLearnable())
            m->LoadMappingText(utf8);
    m_inputLock.Unlock();
}

void CMIDIManager::LoadPresetDocument(const TiXmlDocument& document)
{
    m_inputLock.Lock();
    for (const auto& m : m_inputs) {
        if (m->IsLearnable()) {
            m->LoadMappingDocument(document);
            break;
        }
    }
    m_inputLock.Unlock();
}

// A preset file holds the mapping of one input: the first editable and learnable one whose save
// succeeds. If a save fails, the next candidate is tried under the same path.
bool CMIDIManager::SavePreset(const char16_t* presetName)
{
    m_inputLock.Lock();
    const bool any = std::any_of(m_inputs.begin(), m_inputs.end(), [](const auto& m) { return m->IsLearnable(); });
    bool saved = false;
    // Without a learnable input, not even the folder is created.
    if (any) {
        const CWideString folder = GetMIDIPresetFolder();
        if (folder.GetLength() > 0)
            MakeFolder(folder.GetString());
        const CWideString path = GetMIDIPresetPath(presetName);
        for (const auto& m : m_inputs) {
            if (m->IsEditable() && m->IsLearnable() && m->SaveMapping(path.GetString())) {
                saved = true;
                break;
            }
        }
    }
    m_inputLock.Unlock();
    return saved;
}

// The preference is set only after a successful save, so it never announces a file that was not
// written.
bool CMIDIManager::AutoSave()
{
    if (!SavePreset(kMIDIAutoSavePreset))
        return false;
    SetPreferenceInt(u"mpll_dirty", 1, 0);
    return true;
}

// All learnable inputs are armed, as it is not known which controller the user will move. Each
// keeps its own learn state, which DisarmLearn ends for all of them. The last argument is not
// used.
void CMIDIManager::ArmLearn(CGUIMIDIAssignableControl* control, uint32_t keys, int)
{
    m_inputLock.Lock();
    for (const auto& m : m_inputs)
        if (m->IsLearnable())
            m->ArmLearn(control, keys);
    m_inputLock.Unlock();
}

void CMIDIManager::RemoveAssignment(CGUIMIDIAssignableControl* control, uint32_t keys)
{
    if (!control)
        return;
    // Every learnable manager lets go of the widget, also of entries a search does not find (its
    // double clicks): an assigned widget always ends unassigned.
    bool changed = control->IsAssigned(keys);
    m_inputLock.Lock();
    for (const auto& m : m_inputs) {
        if (m->IsLearnable()) {
            // The search has to run before the removal, after which it would find nothing and the
            // change would not be saved.
            changed = m->FindEntry(control, keys) || changed;
            m->RemoveAssignment(control, keys);
        }
    }
    m_inputLock.Unlock();
    // Like a learned assignment, the change is kept at once (after the lock: saving takes it again).
    if (changed)
        AutoSave();
}

void CMIDIManager::ToggleReversed(CGUIMIDIAssignableControl* control, uint32_t keys)
{
    bool changed = false;
    m_inputLock.Lock();
    for (const auto& m : m_inputs) {
        // The manager's own ToggleReversed silently ignores an input that is not editable, so that
        // is tested here too; otherwise a save would follow without a change.
        if (m->IsLearnable() && m->IsEditable() && m->FindEntry(control, keys)) {
            m->ToggleReversed(control, keys);
            changed = true;
        }
    }
    m_inputLock.Unlock();
    if (changed)
        AutoSave();
}

void CMIDIManager::DisarmLearn()
{
    m_inputLock.Lock();
    for (const auto& m : m_inputs)
        m->DisarmLearn();
    m_inputLock.Unlock();
}

// The empty state is saved as well. Without that, RestoreAutoSave would bring the old assignments
// back at the next connection.
void CMIDIManager::ClearAssignments()
{
    m_inputLock.Lock();
    for (const auto& m : m_inputs)
        if (m->IsLearnable())
            m->ClearAssignments();
    m_inputLock.Unlock();
    AutoSave();
}

// The first learnable input that knows the widget answers. Each input resets the whole record
// before it searches, but with no learnable input only kind is set, so callers should test kind
// before reading anything else.
void CMIDIManager::GetAssignmentInfo(MIDIMessageRecord* out, CGUIMIDIAssignableControl* control, uint32_t keys)
{
    out->kind = 0;
    m_inputLock.Lock();
    for (const auto& m : m_inputs) {
        if (!m->IsLearnable())
            continue;
        m->GetAssignmentInfo(out, control, keys);
        if (out->kind != 0)
            break;
    }
    m_inputLock.Unlock();
}

int CMIDIManager::CountLearnableInputs()
{
    m_inputLock.Lock();
    const int count =
        int(std::count_if(m_inputs.begin(), m_inputs.end(), [](const auto& m) { return m->IsLearnable(); }));
    m_inputLock.Unlock();
    return count;
}

// ---- Input

void CMIDIManager::DispatchPacket(int deviceId, const MIDIPacketRecord& packet)
{
    m_inputLock.Lock();
    // The lock is held while the packet is handled, which keeps the manager from being removed
    // meanwhile. Packets for an unknown id are dropped.
    if (CMIDIInputManager* m = FindInputManager(deviceId))
        m->HandlePacket(packet);
    m_inputLock.Unlock();
}

CMIDIManager::InputStream* CMIDIManager::FindInputStream(int deviceId)
{
    for (const auto& s : m_streams)
        if (s->deviceId == deviceId)
            return s.get();
    return nullptr;
}

// Turns raw bytes into packets with the device's own parser, which lives on between calls. One
// call may yield no packet or several, and they are handled in the order received. Bytes for a
// device without a stream are ignored.
void CMIDIManager::ReceiveBytes(int deviceId, const uint8_t* bytes, size_t length, uint32_t timeMs)
{
    std::vector<MIDIPacketRecord> records;
    m_inputLock.Lock();
    if (InputStream* stream = FindInputStream(deviceId))
        stream->parser.Read(bytes, length, timeMs, &records);
    CMIDIInputManager* m = records.empty() ? nullptr : FindInputManager(deviceId);
    for (const MIDIPacketRecord& record : records)
        if (m)
            m->HandlePacket(record);
    m_inputLock.Unlock();
}

void CMIDIManager::ArmSysexCapture(const char16_t* deviceName, bool armed)
{
    m_inputLock.Lock();
    if (CMIDIInputManager* m = FindInputManagerByName(deviceName))
        m->ArmSysexCapture(armed);
    m_inputLock.Unlock();
}

bool CMIDIManager::IsSysexCaptured(const char16_t* deviceName)
{
    m_inputLock.Lock();
    CMIDIInputManager* m = FindInputManagerByName(deviceName);
    const bool captured = m && m->IsSysexCaptured();
    m_inputLock.Unlock();
    return captured;
}

// Test and removal happen under one hold of the lock, so the capture cannot change in between. If
// nothing was captured, the output record stays as it was.
bool CMIDIManager::TakeSysexCapture(const char16_t* deviceName, MIDIPacketRecord* out)
{
    m_inputLock.Lock();
    CMIDIInputManager* m = FindInputManagerByName(deviceName);
    const bool captured = m && m->IsSysexCaptured();
    if (captured)
        *out = m->TakeSysexCapture();
    m_inputLock.Unlock();
    return captured;
}

// ---- Output

bool CMIDIManager::QueueRawOutput(const char16_t* deviceName, const uint8_t* bytes, uint32_t length)
{
    m_outputLock.Lock();
    CMIDIOutputManager* m = FindOutputManagerByName(deviceName);
    // This only queues the bytes; they leave with a later flush. False means that the device is
    // unknown or its manager refused the message.
    const bool queued = m && m->QueueRawMessage(bytes, length);
    m_outputLock.Unlock();
    return queued;
}

void CMIDIManager::SetOutputPaused(const char16_t* deviceName, bool paused)
{
    m_outputLock.Lock();
    if (CMIDIOutputManager* m = FindOutputManagerByName(deviceName))
        m->SetPaused(paused);
    m_outputLock.Unlock();
}

// Reports whether this flush added send failures. The caller keeps the last count in failures:
// with 2 stored and 3 after the flush, the result is false and 3 is stored, so the next flush is
// judged by itself. An unknown device gives false and leaves the count alone.
bool CMIDIManager::FlushOutputChecked(const char16_t* deviceName, uint32_t* failures)
{
    m_outputLock.Lock();
    CMIDIOutputManager* m = FindOutputManagerByName(deviceName);
    bool clean = false;
    if (m) {
        m->Flush();
        const uint32_t now = m->GetSendFailures();
        clean = now == *failures;
        *failures = now;
    }
    m_outputLock.Unlock();
    return clean;
}

// Returns true when the manager may send its regular output, either because it has no start-up
// waiting or because that was just sent. False keeps it silent until the due time.
bool CMIDIManager::RunStartup(CMIDIOutputManager* manager, uint32_t now)
{
    auto it = std::find_if(m_startups.begin(), m_startups.end(),
                           [&](const PendingStartup& s) { return s.deviceId == manager->GetDeviceId(); });
    if (it == m_startups.end())
        return true;
    if (SignedMillisecondsBetween(it->due, now) < 0)
        return false;
    // The sequence ends with a null pointer, and each record starts with its length: 3, 0x90, 1,
    // 127 queues the three bytes 0x90, 1, 127.
    for (const uint8_t* const* record = it->row->startupSequence; *record; ++record)
        manager->QueueRawMessage(*record + 1, (*record)[0]);
    // Paused, the flush sends only the start-up messages; the lamps follow from the next tick on.
    manager->Flush();
    manager->SetPaused(false);
    m_startups.erase(it);
    return true;
}

// Called repeatedly to drive all outputs. The shutdown flag is read before the lock and again
// ahead of each manager, so a shutdown waits for one manager at most and not for the whole list.
void CMIDIManager::OutputTick(bool force)
{
    if (m_shuttingDown.load(std::memory_order_acquire))
        return;
    m_outputLock.Lock();
    const uint32_t now = GetMilliseconds();
    for (const auto& m : m_outputs) {
        if (m_shuttingDown.load(std::memory_order_acquire))
            break;
        if (!RunStartup(m.get(), now))
            continue;
        // The time must exceed the interval: with an interval of 20, nothing happens after 20 ms,
        // but after 21 ms the output is sent. Force skips this wait but not that of a start-up.
        if (force || MillisecondsBetween(m->GetLastFlushTime(), now) > uint32_t(m->GetOutputInterval())) {
            m->Tick();
            m->Flush();
        }
    }
    m_outputLock.Unlock();
}

void CMIDIManager::OnControlOutputChanged(CMIDIOutCapableControl* control)
{
    m_outputLock.Lock();
    for (const auto& m : m_outputs)
        m->OnControlOutputChanged(control);
    m_outputLock.Unlock();
}

// The bytes themselves are thrown away; it only matters whether some output manager can produce
// them for the control.
bool CMIDIManager::HasOutputMapping(CMIDIOutCapableControl* control)
{
    m_outputLock.Lock();
    bool mapped = false;
    MIDIPacketRecord bytes;
    for (const auto& m : m_outputs)
        if ((mapped = m->GetControlOutputBytes(control, &bytes)))
            break;
    m_outputLock.Unlock();
    return mapped;
}

// The flag is raised before the lock is requested, so a tick that holds the lock sees it and ends
// early. Nothing here lowers it again, so later ticks return at once.
void CMIDIManager::Shutdown()
{
    m_shuttingDown.store(true, std::memory_order_release);
    m_outputLock.Lock();
    for (const auto& m : m_outputs)
        m->Stop();
    m_outputLock.Unlock();
}

// Stops the outputs without raising the shutdown flag, so ticks go on running. The pause comes
// first, because a paused manager sends no lamps when it is flushed.
void CMIDIManager::SwitchOffOutputs()
{
    m_outputLock.Lock();
    for (const auto& m : m_outputs) {
        m->SetPaused(true);
        m->Stop();
    }
    m_outputLock.Unlock();
}
