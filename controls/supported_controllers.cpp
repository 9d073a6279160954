/*
 * Holds the table of known controllers and tracks which one is connected. A mode message is the
 * key: the lookups scan the table for it, and the tracker turns mode requests and disconnections
 * into the current row and the current controller mode. The current row is one atomic pointer
 * shared by all callers. The audio side gets its own table, derived from this one on first use and
 * in the same order. Start-up records are plain byte arrays whose lengths are checked when the
 * program is built.
 */
#include "controls/supported_controllers.h"

#include <atomic>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "audio/audio_stream.h"

namespace {

// Each row gets this same audio host API through Row.
constexpr int kApi = CAudioStream::kHostApiDefault;

// Start-up records: a length byte, then the message.
constexpr uint8_t kIdentityRequest[] = {6, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// A start-up sequence is a list of records closed by a null pointer. It carries no count, so the
// null must stay last.
const uint8_t* const kIdentityStartup[] = {kIdentityRequest, nullptr};
// One record may hold several messages back to back. The length byte counts them together: 16
// bytes up to the first 0xF7 and 11 for the second message make 27.
constexpr uint8_t kN4Record[] = {27,   0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x54,
                                 0x01, 0x00, 0xF7, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x62, 0x00, 0x01, 0x01, 0xF7};
const uint8_t* const kN4Startup[] = {kN4Record, nullptr};
constexpr uint8_t kReloopInit[] = {12, 0xF0, 0x7E, 0x7F, 0x56, 0x44, 0x4A, 0x20, 0x69, 0x6E, 0x69, 0x74, 0xF7};
const uint8_t* const kReloopStartup[] = {kReloopInit, nullptr};
// The Denon models take one control change (a system-exclusive frame around it would carry a status
// byte inside and reach no device).
constexpr uint8_t kDenonInit[] = {3, 0xB0, 0x4A, 0x39};
const uint8_t* const kDenonStartup[] = {kDenonInit, nullptr};
constexpr uint8_t kMixTrackProIIInit[] = {14,   0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60,
                                          0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
const uint8_t* const kMixTrackProIIStartup[] = {kMixTrackProIIInit, nullptr};
// The first seven message bytes equal those of kPioneerInit; a three-byte channel message follows
// in the same record, hence the length 10.
constexpr uint8_t kWeGoRecord[] = {10, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7, 0x9C, 0x7A, 0x7F};
const uint8_t* const kWeGoStartup[] = {kWeGoRecord, nullptr};
constexpr uint8_t kPioneerInit[] = {7, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7};
const uint8_t* const kPioneerStartup[] = {kPioneerInit, nullptr};
constexpr uint8_t kTM8Init[] = {6, 0xF0, 0x7E, 0x7F, 0x00, 0x02, 0xF7};
const uint8_t* const kTM8Startup[] = {kTM8Init, nullptr};
constexpr uint8_t kEdgeInit[] = {11, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x2A, 0x60, 0x00, 0x01, 0x01, 0xF7};
const uint8_t* const kEdgeStartup[] = {kEdgeInit, nullptr};
// Differs from kMixTrackProIIInit in one byte only, 0x4C where that one has 0x4B, so the two
// models cannot share a record.
constexpr uint8_t kQuadInit[] = {14,   0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4C, 0x60,
                                 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
const uint8_t* const kQuadStartup[] = {kQuadInit, nullptr};
// The BeatMix models: their pad LEDs off, then three system-exclusive messages in one record.
constexpr uint8_t kBeatMixLed[8][4] = {{3, 0x91, 0x30, 0x00}, {3, 0x91, 0x34, 0x00}, {3, 0x91, 0x38, 0x00},
                                       {3, 0x91, 0x3C, 0x00}, {3, 0x92, 0x30, 0x00}, {3, 0x92, 0x34, 0x00},
                                       {3, 0x92, 0x38, 0x00}, {3, 0x92, 0x3C, 0x00}};
// The three messages take 4, 4 and 6 bytes, which gives the length 14.
constexpr uint8_t kBeatMixSysex[] = {14,   0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00,
                                     0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Nine records and the closing null: the eight LED records stand ahead of the system-exclusive
// one.
const uint8_t* const kBeatMixStartup[] = {kBeatMixLed[0], kBeatMixLed[1], kBeatMixLed[2], kBeatMixLed[3],
                                          kBeatMixLed[4], kBeatMixLed[5], kBeatMixLed[6], kBeatMixLed[7],
                                          kBeatMixSysex,  nullptr};

// Each record's length byte counts the bytes that follow it.
constexpr bool RecordFits(const uint8_t* record, size_t size) { return size_t(record[0]) + 1 == size; }
// Stops the build when a length byte and its array disagree, since a length too large would lead a
// reader past the end of the array. For kDenonInit, 3 + 1 equals its 4 bytes. A new record has to
// be added here by hand. Of the LED records only the first is tested; the other seven have the
// same size and must keep 3 as their first byte.
static_assert(RecordFits(kIdentityRequest, sizeof kIdentityRequest) && RecordFits(kN4Record, sizeof kN4Record) &&
              RecordFits(kReloopInit, sizeof kReloopInit) && RecordFits(kDenonInit, sizeof kDenonInit) &&
              RecordFits(kMixTrackProIIInit, sizeof kMixTrackProIIInit) &&
              RecordFits(kWeGoRecord, sizeof kWeGoRecord) && RecordFits(kPioneerInit, sizeof kPioneerInit) &&
              RecordFits(kTM8Init, sizeof kTM8Init) && RecordFits(kEdgeInit, sizeof kEdgeInit) &&
              RecordFits(kQuadInit, sizeof kQuadInit) && RecordFits(kBeatMixSysex, sizeof kBeatMixSysex) &&
              RecordFits(kBeatMixLed[0], sizeof kBeatMixLed[0]));

// One row: mode message, connection message, USB ids, model name (also both MIDI endpoint names), audio
// device text, start-up sequence, jog steps, deck count, internal mixing, microphone, the five screen
// switches (mic gain, cue gain, crossfader curve, cue mix, loop info), start-up delay and send pause.
constexpr SupportedControllerInfo Row(int mode, int connection, int vid, int pid, const char16_t* name,
                                      const char* deviceText, const uint8_t* const* startup, int jog, int decks,
                                      bool internal, bool mic, bool micGain, bool cueGain, bool curve, bool cueMix,
                                      bool loopInfo, int delay = 0, int pause = 0)
{
    // The values are matched to the structure's members by position, so their order must follow
    // its declaration; two neighbours of the same type swapped by mistake would still compile. The
    // third value is the mode's distance from kConnectedMode. The product id is entered twice and
    // the name three times, because one value serves several members. Rows that give no delay or
    // pause get 0 for both.
    return SupportedControllerInfo{mode,       connection, mode - kConnectedMode,
                                   vid,        pid,        pid,
                                   name,       name,       name,
                                   0,          nullptr,    kApi,
                                   deviceText, startup,    false,
                                   false,      1,          jog,
                                   decks,      internal,   mic,
                                   micGain,    cueGain,    curve,
                                   cueMix,     loopInfo,   delay,
                                   pause};
}

// Points at a row or is null while no known controller is connected. It owns nothing; the rows of
// the table live as long as the program, so a reader may go on using a row after the connection
// has changed.
std::atomic<const SupportedControllerInfo*> g_connected{nullptr};

}  // namespace

// No row posts a connection message: the Terminal Mix 4's would be message 1, the firmware version,
// which would show "1" and then "0" as the connected hardware's firmware.
// The ERGO's stored start-up record does not hold a usable MIDI message, so nothing is sent to it.
const SupportedControllerInfo kSupportedControllers[kSupportedControllerCount] = {
    Row(kTyphoonMode, -1, 0x1AA1, 0x0121, u"TYPHOON DJ-Controller", "TYPHOON", kIdentityStartup, 300, 2, true, true,
        true, true, true, true, true),
    Row(849, -1, 0x15E4, 0x0077, u"MixTrack Pro", "MixTrack Pro", nullptr, 596, 2, true, true, true, true, true, true,
        false),
    Row(851, -1, 0x15E4, 0x0042, u"MixDeck Express", "MixDeck Express", nullptr, 600, 2, false, true, true, true, true,
        true, false),
    Row(852, -1, 0x15E4, 0x0040, u"Numark MIXDECK", "MixDeck ASIO Driver", nullptr, 600, 2, false, true, true, true,
        true, true, false),
    Row(kVCI100MK2Mode, -1, 0x1AA1, 0x0220, u"VCI-100MKII DJ-Controller", "VCI-100MKII", nullptr, 2352, 2, true, true,
        true, true, true, true, true),
    Row(854, -1, 0x15E4, 0x0047, u"N4", "N4", kN4Startup, 600, 2, true, false, false, true, true, false, false),
    Row(kDDJErgoMode, -1, 0x08E4, 0x0161, u"PIONEER DDJ-ERGO", "Pioneer DDJ ASIO", nullptr, 2430, 2, true, true, true,
        true, true, true, true),
    Row(855, -1, 0x1AA1, 0x0231, u"Vestax VCI-400", "VCI-400", kIdentityStartup, 2352, 2, true, false, false, false,
        true, true, true),
    Row(kReloopTM4Mode, -1, 0x200C, 0x102F, u"Terminal Mix 4", "Reloop ASIO", kReloopStartup, 800, 2, true, false,
        false, false, true, true, true),
    Row(kReloopTM2Mode, -1, 0x26AD, 0x629C, u"Terminal Mix 2", "Reloop ASIO", kReloopStartup, 800, 2, true, false,
        false, false, true, true, true),
    Row(kDenonDJMC2000Mode, -1, 0x154E, 0x5019, u"MC2000", "DENON DJ ASIO for DJ Controller", kDenonStartup, 600, 2,
        true, false, false, true, true, true, true),
    Row(kMixTrackProMK2Mode, -1, 0x15E4, 0x004B, u"MixTrack Pro II", "MixTrack Pro II", kMixTrackProIIStartup, 596, 2,
        true, false, false, true, true, true, true),
    Row(kMixDeckQuadMode, -1, 0x15E4, 0x0043, u"MIXDECK QUAD", "MixDeck ASIO Driver", nullptr, 600, 2, false, true,
        false, false, true, true, false),
    Row(kDDJWeGoMode, -1, 0x08E4, 0x016F, u"PIONEER DDJ-WeGO", "Pioneer DDJ_WeGO ASIO", kWeGoStartup, 480, 2, true,
        false, false, false, true, true, true),
    Row(863, -1, 0x154E, 0x5021, u"MC6000MK2", "DENON DJ ASIO for DJ Controller", kDenonStartup, 599, 2, true, false,
        false, false, false, false, true),
    Row(kPioneerDDJSBMode, -1, 0x08E4, 0x0190, u"PIONEER DDJ-SB", "Pioneer DDJ_SB ASIO", kPioneerStartup, 720, 2, true,
        false, false, false, true, true, true),
    Row(kReloopTM8Mode, -1, 0x26AD, 0x6DF4, u"Terminal Mix 8", "Reloop ASIO", kTM8Startup, 800, 2, true, false, false,
        false, true, true, true),
    Row(kNumarkMixTrackEdgeMode, -1, 0x15E4, 0x002A, u"Mixtrack Edge", "", kEdgeStartup, 800, 2, true, false, false,
        false, true, true, true),
    Row(850, -1, 0x15E4, 0x004C, u"MixTrack Quad", "", kQuadStartup, 596, 4, true, false, false, true, true, true,
        true),
    Row(kReloopBeatMix2Mode, -1, 0x26AD, 0x726F, u"BeatMix2", "Reloop ASIO", kBeatMixStartup, 800, 2, true, false,
        false, false, true, true, true, 2000, 3),
    Row(kReloopBeatMix4Mode, -1, 0x26AD, 0x7270, u"BeatMix4", "Reloop ASIO", kBeatMixStartup, 800, 4, true, false,
        false, false, true, true, true, 2000, 3),
};

// Answers from the table itself, so a new row is recognised without any change here.
bool IsControllerModeMessage(int message)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        if (row.modeMessage == message)
            return true;
    return false;
}

// Registers the receiver once per row, for that row's mode message. Pair it with
// UnregisterForControllerModes before the receiver is destroyed.
void RegisterForControllerModes(CMessageReceiver* receiver)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        RegisterForAppMessage(row.modeMessage, receiver);
}

// Walks the same table as the registration, so each message registered there is withdrawn here.
void UnregisterForControllerModes(CMessageReceiver* receiver)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        UnregisterFromAppMessage(row.modeMessage, receiver);
}

void SetConnectedControllerByMessage(int message)
{
    // Stays null when no row carries the message, and the store below then clears the connected
    // controller. This is how a disconnection takes effect.
    const SupportedControllerInfo* found = nullptr;
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        if (row.modeMessage == message) {
            found = &row;
            // The first matching row wins, so mode messages have to be unique in the table.
            break;
        }
    }
    SetConnectedControllerInfo(found);
}

// Only the pointer is stored, so the row must outlive its use as the connected one; null means
// none. The release store pairs with the acquire load in GetConnectedControllerInfo: a thread that
// sees the new pointer also sees what was written before it was set.
void SetConnectedControllerInfo(const SupportedControllerInfo* row)
{
    g_connected.store(row, std::memory_order_release);
}

const SupportedControllerInfo* GetConnectedControllerInfo() { return g_connected.load(std::memory_order_acquire); }

// Listens to two messages only: the request that carries a mode message as its value, and the
// disconnection. The mode messages of the single rows are not registered here.
CConnectedControllerTracker::CConnectedControllerTracker()
{
    RegisterForAppMessage(kChangeModeRequest, this);
    RegisterForAppMessage(kDisconnectedMode, this);
}

CConnectedControllerTracker::~CConnectedControllerTracker()
{
    // Both registrations are withdrawn before the state is reset; a message arriving after the
    // reset could otherwise set a controller again.
    UnregisterFromAppMessage(kChangeModeRequest, this);
    UnregisterFromAppMessage(kDisconnectedMode, this);
    SetConnectedControllerInfo(nullptr);
    SetCurrentControllerMode(ControllerMode::kNone);
}

// Updates the connected row first and the controller mode second, so the row is already the new
// one when the mode changes. It returns false in each case and so never claims a message.
bool CConnectedControllerTracker::Receive(int message, intptr_t value, void*)
{
    // The value counts only for a change request; the other registered message stands for itself.
    // The cast to int can drop high bits where intptr_t is wider: 0x100000351 would become 849, a
    // mode in the table. That is why the mode test below compares the result with the full value
    // again.
    const int modeMessage = message == kChangeModeRequest ? static_cast<int>(value) : kDisconnectedMode;
    SetConnectedControllerByMessage(modeMessage);
    // A request whose value is no mode message (or does not fit one) changes no mode.
    if (IsModeMessage(modeMessage) && (message != kChangeModeRequest || modeMessage == value))
        SetCurrentControllerMode(ControllerModeOf(modeMessage));
    return false;
}

// Returns the first of kSupportedControllerCount rows. The table is built on the first call, and
// the language makes that initialisation safe when several threads call at once; later calls only
// hand out the pointer, which stays good until the program ends.
const AudioControllerRow* GetSupportedAudioControllerRows()
{
    // The mixer's view of each row: the program mixes or takes a pair per deck, the microphone becomes the
    // aux channel, a model without the software cue-gain control gets the cue gain reset, and the
    // software cue mix blends cue and master in the headphones.
    static const auto rows = [] {
        // The array is wrapped in a structure because a lambda cannot return a bare array by
        // value. The empty braces set members that the loop does not fill to zero or their
        // defaults.
        struct Rows {
            AudioControllerRow row[kSupportedControllerCount];
        } built{};
        for (int i = 0; i < kSupportedControllerCount; ++i) {
            const SupportedControllerInfo& c = kSupportedControllers[i];
            // Row i describes the same controller as row i of kSupportedControllers, so an index
            // found in one table fits the other.
            AudioControllerRow& r = built.row[i];
            r.modeMessage = c.modeMessage;
            r.vendorId = c.usbVendorId;
            r.productId = c.usbProductId;
            // Only the pointer to the name is copied; the text belongs to the source table, which
            // is never destroyed before the program ends.
            r.deviceName = c.modelName;
            r.hostApiType = c.audioHostApi;
            r.namePattern = c.audioDeviceText;
            r.deckCount = c.deckCount;
            r.programMixes = c.internalMixing;
            r.auxChannel = c.microphone;
            r.keepCueGain = c.showSoftwareCueGain;
            r.monitorMix = c.showSoftwareCueMix;
        }
        return built;
    }();
    return rows.row;
}
