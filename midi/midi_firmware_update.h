#pragma once
// Controller firmware: the version reports the set-up screen shows and the update exchanges of the
// Xone:DX, the NS7 family and the Twitch.
//
// An interrupted or malformed update can leave a controller unusable, so every exchange here is
// guarded: it starts only while the user setting "midi_firmware_updates" is on (off unless the user
// turned it on), only with a firmware image that passed its check (the Xone:DX exchange carries no
// image), and it reports failure, never success, when nothing could be sent. Replies are checked for
// their length and their 0xF0 ... 0xF7 framing before any byte is read. Outgoing chunks are split into
// single whole messages, each within one MIDI record.
//
// Thread: the exchanges run on the main thread (Begin and Step from the owning manager's task and
// receivers); replies arrive through the input manager's sysex capture, read with the MIDI manager's
// locked accessors.

#include "midi/midi_packet.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMIDIManager;

// The preference that allows firmware updates (int, persisted; missing or 0 means off).
inline constexpr char16_t kFirmwareUpdatePreference[] = u"midi_firmware_updates";
bool AreFirmwareUpdatesEnabled();

// ---- Reply checks

// A whole system-exclusive message: at least `minimum` bytes (and at least 2), 0xF0 first, 0xF7 last,
// every byte between them below 0x80.
bool IsFramedSysex(const uint8_t* bytes, uint32_t length, uint32_t minimum);

// The DDJ-S1's version reply (byte 1 = 0x19, bytes 2 to 5 decimal digits). Returns: false for a
// reply that is too short, badly framed, of another kind or with a digit above 9.
bool ParseDDJS1Version(const MIDIPacketRecord& reply, uint32_t* version);
// A DDJ-S1 version above 99 needs no update.
inline bool IsDDJS1UpToDate(uint32_t version) { return version > 99; }
// The Twitch's version reply (F0 00 20 29 00 70 ..., high part in byte 8, low part in byte 9).
bool ParseTwitchVersion(const MIDIPacketRecord& reply, uint32_t* version);
inline bool IsTwitchUpToDate(uint32_t version) { return version > 31; }
// The controller waits in its update mode: exactly 9 framed bytes beginning F0 00 20 29 00 72.
bool IsTwitchUpdateModeReply(const MIDIPacketRecord& reply);
// A Twitch acknowledgement (9 framed bytes beginning F0 00 20 29 00 72): the acknowledged count,
// byte 6 + 128 x byte 7. Returns: false when the reply is not one.
bool ParseTwitchAcknowledgement(const MIDIPacketRecord& reply, int* count);
// The version checks of the DDJ-S1 and the Twitch: take the reply captured for `deviceName` (its
// capture armed before the request went out) and read it; a version read is posted as
// kFirmwareVersionUInt32. Returns: false when nothing was captured or the reply is not a whole version
// reply (a damaged reply is taken and dropped).
bool TakeDDJS1Version(CMIDIManager* manager, const char16_t* deviceName, uint32_t* version);
bool TakeTwitchVersion(CMIDIManager* manager, const char16_t* deviceName, uint32_t* version);
// An identity reply of a Numark audio device: the little-endian version in bytes 12 to 15.
bool ParseNumarkIdentityVersion(const MIDIPacketRecord& reply, uint32_t* version);
// The Xone:DX's version report B0 <major> <minor>: whether it needs no update.
bool IsXoneDXUpToDate(int major, int minor);

// "<support>/Firmware/<device name>.syx": where the user puts a model's firmware image.
std::string GetFirmwareImagePath(const char16_t* deviceName);

// ---- NS7 family

inline constexpr int kNS7ModelNS7 = 839;
inline constexpr int kNS7ModelNK14 = 841;
inline constexpr int kNS7ModelNS6 = 844;
// Firmware bytes of the model (the progress bar's whole).
int NS7FirmwareSize(int model);
// The version below which the model is offered an update.
uint32_t NS7VersionThreshold(int model);
inline bool IsNS7UpToDate(int model, uint32_t version) { return version == 0 || version >= NS7VersionThreshold(model); }
// The 16-byte update-mode message for model byte `modelByte`.
std::vector<uint8_t> NS7UpdateModeMessage(uint8_t modelByte);

// ---- Firmware images

// An image is a file of whole system-exclusive messages, sent as they are. The check refuses an empty
// image, bytes outside a message, a message without its end, data bytes of 0x80 or above, and messages
// longer than one MIDI record.
class CFirmwareImage {
public:
    // Checks and keeps `bytes`. Returns: whether the image is verified (a refused image keeps nothing).
    bool Load(const uint8_t* bytes, size_t length);
    bool LoadFile(const char* path);
    bool IsVerified() const { return !m_messages.empty(); }
    const std::string& GetError() const { return m_error; }
    size_t GetMessageCount() const { return m_messages.size(); }
    size_t GetByteCount() const { return m_bytes.size(); }
    // Message `index`: its first byte and its length.
    const uint8_t* GetMessage(size_t index, uint32_t* length) const;

private:
    std::vector<uint8_t> m_bytes;
    std::vector<std::pair<size_t, uint32_t>> m_messages;  // offset, length
    std::string m_error;
};

// A Twitch image: update blocks F0 00 20 29 00 72 <19 data bytes> F7 followed by exactly one update
// end F0 00 20 29 00 73 <19 data bytes> F7, and nothing else.
bool IsTwitchImage(const CFirmwareImage& image);

// ---- Xone:DX

// The CRC-16/XMODEM of the bytes (polynomial 0x1021, initial 0, no reflection, no final XOR).
uint16_t XoneDXChecksum(const uint8_t* bytes, size_t length);
// A command packet: F0 00 command, the 16-bit word address as four nibbles, each payload word's low
// 24 bits as six nibbles, the checksum of the bytes after F0 as four nibbles, F7.
std::vector<uint8_t> BuildXoneDXPacket(int command, uint32_t wordAddress, const uint32_t* words = nullptr,
                                       int wordCount = 0);

// The Xone:DX exchange: command 6, command 5, then for every 256-byte block from byte address 4096 a
// ready reply and command 3 answered by a data reply of at least 300 bytes, then the final reply. A
// missing reply is asked for again (after 2 s, 5 s after command 5) up to five times; a sixth silence or
// a bad reply fails the update with kFirmwareUpdateError.
class CXoneDXFirmwareUpdate {
public:
    enum State { kIdle = 0, kStarting = 1, kErasing = 2, kReady = 3, kBlock = 4, kFinal = 5, kFailed = 6 };
    static constexpr uint32_t kFirstAddress = 4096;
    static constexpr uint32_t kBlockBytes = 256;
    static constexpr uint32_t kEndAddress = 49259;
    static constexpr int kMaxRetries = 5;

    // `outputName` and `inputName` are the controller's MIDI destination and source.
    CXoneDXFirmwareUpdate(CMIDIManager* manager, const char16_t* outputName, const char16_t* inputName);

    // Starts the exchange (the confirm button). Returns: false, with kFirmwareUpdateError posted, when
    // updates are off or the first packet could not be handed to the controller.
    bool Begin(uint32_t now);
    // One pass of the worker.
    void Step(uint32_t now);
    // The user leaves the update screen: back to idle unless an exchange runs. Returns: whether it did.
    bool Cancel();
    int GetState() const { return m_state; }
    int GetRetryCount() const { return m_retries; }
    uint32_t GetAddress() const { return m_address; }
    float GetProgress() const { return m_progress; }
    bool IsRunning() const { return m_state >= kStarting && m_state <= kFinal; }

private:
    bool Send(int command, uint32_t wordAddress, uint32_t now);
    void Fail();

    CMIDIManager* m_manager;
    std::u16string m_output;
    std::u16string m_input;
    int m_state = kIdle;
    int m_retries = 0;
    uint32_t m_address = 0;
    uint32_t m_lastSend = 0;
    float m_progress = 0.0f;
};

// The NS7 family's stream: after the controller reported its update mode (the NS6 after 5 s of
// waiting), the image goes out in chunks of at most 1000 bytes of whole messages, at least 3 ms apart,
// one message per MIDI record.
//
// The error flag marks a controller that already sits in its update mode: it reported an error, or
// it came back while the update screen was showing (it restarted during an update). The next Begin
// clears the flag and does not ask for the update mode again; nothing streams while it is set.
class CNS7FirmwareStream {
public:
    enum State { kNone = 0, kWaiting = 1, kStreaming = 2, kError = 3 };
    static constexpr uint32_t kChunkBytes = 1000;
    static constexpr uint32_t kChunkGapMs = 3;
    static constexpr uint32_t kNS6WaitMs = 5000;

    CNS7FirmwareStream(CMIDIManager* manager, const char16_t* outputName, int model, uint8_t modelByte);

    // The confirm button. Refused (false, kFirmwareUpdateError posted) when updates are off, without a
    // verified image, or when the update-mode message could not be handed over; a refusal leaves the
    // controller's reported state and the error flag as they were. A stream that runs is not begun
    // again (false, nothing posted).
    bool Begin(const CFirmwareImage* image, uint32_t now);
    // The controller's update-mode report (0 none, 1 waiting, 2 ready for data, 3 error), kept even
    // before Begin: the image starts again from its first byte.
    void OnUpdateMode(int mode, uint32_t now);
    // The controller sits in its update mode already (see above).
    void SetErrorFlag() { m_errorFlag = true; }
    bool HasErrorFlag() const { return m_errorFlag; }
    // The update failed without a report of the controller: the next Begin asks for the update mode.
    void Abandon();
    // Whether an image is being streamed (begun, not yet at its end, no error).
    bool IsStreaming() const { return m_image && !m_finished && !m_errorFlag && m_state == kStreaming; }
    // One pass of the worker. At the end of the image the stream reports completion (the NS6 by
    // itself, and only when every hand-over to the device succeeded; the others through the
    // controller's report).
    void Step(uint32_t now);
    int GetState() const { return m_state; }
    size_t GetBytesSent() const { return m_sent; }
    float GetProgress() const;
    bool IsFinished() const { return m_finished; }

private:
    void Fail();

    CMIDIManager* m_manager;
    std::u16string m_output;
    int m_model;
    uint8_t m_modelByte;
    const CFirmwareImage* m_image = nullptr;
    int m_state = kNone;
    size_t m_nextMessage = 0;
    size_t m_sent = 0;
    uint32_t m_stepTime = 0;
    uint32_t m_sendFailures = 0;
    bool m_finished = false;
    bool m_errorFlag = false;
};

// The Twitch exchange: the update start, then one block per acknowledgement until the controller has
// acknowledged every block, then the update end. More than 2 s without an acknowledgement fails it.
class CTwitchFirmwareUpdate {
public:
    enum State { kSendStart = 0, kWaiting = 1, kSendBlock = 2, kSendEnd = 3, kDone = 4, kIdle = 5 };
    static constexpr uint32_t kTimeoutMs = 2000;

    // `inputName` and `outputName` are the controller's source and destination ("Twitch").
    CTwitchFirmwareUpdate(CMIDIManager* manager, const char16_t* inputName, const char16_t* outputName);

    // Refused (false, kFirmwareUpdateError posted) when updates are off or the image is not a
    // verified Twitch image.
    bool Begin(const CFirmwareImage* image);
    // One pass of the worker.
    void Step(uint32_t now);
    // A reply the controller sent while waiting; anything but an acknowledgement is ignored.
    void OnReply(const MIDIPacketRecord& reply);
    int GetState() const { return m_state; }
    bool IsUpdating() const { return m_state != kIdle; }
    int GetBlockTotal() const { return m_total; }
    float GetProgress() const { return m_progress; }
    // Whether the last exchange ended with every block acknowledged and the end sent.
    bool Succeeded() const { return m_succeeded; }

private:
    bool Send(const uint8_t* bytes, uint32_t length, uint32_t now);
    void Fail();

    CMIDIManager* m_manager;
    std::u16string m_input;
    std::u16string m_output;
    const CFirmwareImage* m_image = nullptr;
    int m_state = kIdle;
    int m_total = 0;
    int m_acknowledged = 0;
    uint32_t m_lastSend = 0;
    float m_progress = 0.0f;
    bool m_succeeded = false;
};
