/*
 * Reads firmware versions from captured system-exclusive replies, loads image files and runs three
 * update exchanges. CFirmwareImage splits a file into messages, which CNS7FirmwareStream and
 * CTwitchFirmwareUpdate queue through the MIDI manager; CXoneDXFirmwareUpdate builds its own
 * packets. Each exchange is a state machine: Begin checks the preference and sets the first state,
 * then repeated Step calls with the current time move it on without blocking. Failure and
 * completion leave as posted application messages with the exchange as sender. Images are held by
 * pointer, so they must outlive the run.
 */
#include "midi/midi_firmware_update.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/preferences.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "midi/midi_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

bool AreFirmwareUpdatesEnabled()
{
    int enabled = 0;
    // A failed read counts as switched off, whatever was stored.
    return GetPreferenceInt(kFirmwareUpdatePreference, &enabled, 1) && enabled != 0;
}

// ---- Reply checks

bool IsFramedSysex(const uint8_t* bytes, uint32_t length, uint32_t minimum)
{
    // The lower bound is at least 2 so that the start and end bytes are separate; the upper bound
    // keeps a wrong length from reading past a record's data.
    if (!bytes || length < std::max<uint32_t>(minimum, 2) || length > kMIDIPacketCapacity)
        return false;
    if (bytes[0] != 0xF0 || bytes[length - 1] != 0xF7)
        return false;
    // Inside the frame each byte must be below 0x80. The parsers rely on this when they combine
    // data bytes without masking them.
    for (uint32_t i = 1; i + 1 < length; ++i)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}

bool ParseDDJS1Version(const MIDIPacketRecord& reply, uint32_t* version)
{
    if (!IsFramedSysex(reply.data, reply.length, 7) || reply.data[1] != 0x19)
        return false;
    uint32_t v = 0;
    // Four bytes hold one decimal digit each, highest first: 1, 0, 8, 2 gives 1082. A byte above 9
    // rejects the reply, and `version` stays untouched.
    for (int i = 2; i <= 5; ++i) {
        if (reply.data[i] > 9)
            return false;
        v = v * 10 + reply.data[i];
    }
    *version = v;
    return true;
}

namespace {

constexpr uint8_t kNovationHeader[] = {0xF0, 0x00, 0x20, 0x29, 0x00};

// Reads six bytes without looking at the length, so callers check the framing and minimum length
// first.
bool HasNovationHeader(const MIDIPacketRecord& reply, uint8_t kind)
{
    return std::memcmp(reply.data, kNovationHeader, sizeof kNovationHeader) == 0 && reply.data[5] == kind;
}

}  // namespace

bool ParseTwitchVersion(const MIDIPacketRecord& reply, uint32_t* version)
{
    // The minimum of 11 makes byte 9 a data byte, never the closing 0xF7. Bytes 8 and 9 become the
    // high and low halves: 1 and 5 give 0x00010005.
    if (!IsFramedSysex(reply.data, reply.length, 11) || !HasNovationHeader(reply, 0x70))
        return false;
    *version = (uint32_t(reply.data[8]) << 16) | reply.data[9];
    return true;
}

bool IsTwitchUpdateModeReply(const MIDIPacketRecord& reply)
{
    // The length is exact because image blocks carry the same kind byte, 0x72, but are 26 bytes
    // long (see IsTwitchImage).
    return reply.length == 9 && IsFramedSysex(reply.data, reply.length, 9) && HasNovationHeader(reply, 0x72);
}

bool ParseTwitchAcknowledgement(const MIDIPacketRecord& reply, int* count)
{
    // The count comes as two 7-bit halves, low one first: 5 and 2 give 5 + 128 * 2 = 261.
    if (!IsTwitchUpdateModeReply(reply))
        return false;
    *count = reply.data[6] + 128 * reply.data[7];
    return true;
}

bool ParseNumarkIdentityVersion(const MIDIPacketRecord& reply, uint32_t* version)
{
    // With at least 17 bytes, the four version bytes 12 to 15 lie before the end byte. They are
    // stored lowest first: 5, 1, 0, 0 gives 0x00000105.
    if (!IsFramedSysex(reply.data, reply.length, 17))
        return false;
    *version = uint32_t(reply.data[12]) | uint32_t(reply.data[13]) << 8 | uint32_t(reply.data[14]) << 16 |
               uint32_t(reply.data[15]) << 24;
    return true;
}

namespace {

// Shared path of the version readers: take the captured reply, parse it, then post the number to
// the application. It returns false, with nothing posted, when there is no manager, no reply yet
// or a reply of another form, so it can be called repeatedly while waiting.
bool TakeVersion(CMIDIManager* manager, const char16_t* deviceName, uint32_t* version,
                 bool (*parse)(const MIDIPacketRecord&, uint32_t*))
{
    MIDIPacketRecord reply;
    if (!manager || !manager->TakeSysexCapture(deviceName, &reply) || !parse(reply, version))
        return false;
    PostAppMessage(kFirmwareVersionUInt32, intptr_t(*version), manager);
    return true;
}

}  // namespace

std::string GetFirmwareImagePath(const char16_t* deviceName)
{
    const CWideString folder = GetSupportFolderPath();
    std::unique_ptr<char[]> base(folder.ToUTF8());
    std::unique_ptr<char[]> name(CWideString(deviceName).ToUTF8());
    // A conversion that yields null becomes an empty part of the path instead of being passed to
    // std::string, which must not get a null pointer.
    return std::string(base ? base.get() : "") + "/Firmware/" + (name ? name.get() : "") + ".syx";
}

bool TakeDDJS1Version(CMIDIManager* manager, const char16_t* deviceName, uint32_t* version)
{
    return TakeVersion(manager, deviceName, version, &ParseDDJS1Version);
}

bool TakeTwitchVersion(CMIDIManager* manager, const char16_t* deviceName, uint32_t* version)
{
    return TakeVersion(manager, deviceName, version, &ParseTwitchVersion);
}

// Major 0 is not up to date; major 1 needs a minor above 10, so 1.10 is old and 1.11 is current;
// higher majors pass with any minor.
bool IsXoneDXUpToDate(int major, int minor) { return major != 0 && (major != 1 || minor > 10); }

// ---- NS7 family

int NS7FirmwareSize(int model)
{
    switch (model) {
    case kNS7ModelNS7:
        return 148528;
    case kNS7ModelNS6:
        return 156789;
    default:
        return 198419;
    }
}

uint32_t NS7VersionThreshold(int model)
{
    switch (model) {
    case kNS7ModelNS7:
        return 0x00010005;
    case kNS7ModelNK14:
        return 0x00000206;
    default:
        return 0x00010108;
    }
}

std::vector<uint8_t> NS7UpdateModeMessage(uint8_t modelByte)
{
    // The mask keeps the model byte a valid data byte; with its top bit set it would break the
    // message.
    return {0xF0, 0x00, 0x01, 0x3F, 0x7F, uint8_t(modelByte & 0x7F), 0x75, 0x00, 0x01, 0x04, 0x01,
            0x0F, 0x0F, 0x0F, 0x00, 0xF7};
}

// ---- Images

bool CFirmwareImage::Load(const uint8_t* bytes, size_t length)
{
    m_bytes.clear();
    m_messages.clear();
    m_error.clear();
    std::vector<std::pair<size_t, uint32_t>> messages;
    size_t at = 0;
    while (at < length) {
        if (bytes[at] != 0xF0) {
            m_error = "byte outside a system-exclusive message at " + std::to_string(at);
            return false;
        }
        size_t end = at + 1;
        // Stops at the first byte with its top bit set. Only 0xF7 is a proper end; another such
        // byte, or the end of the data, rejects the image.
        while (end < length && bytes[end] < 0x80)
            ++end;
        if (end >= length || bytes[end] != 0xF7) {
            m_error = "message at " + std::to_string(at) + " has no end";
            return false;
        }
        const size_t size = end + 1 - at;
        // Each message is later handed over as one record, so one that does not fit could not be
        // sent whole.
        if (size > kMIDIPacketCapacity) {
            m_error = "message at " + std::to_string(at) + " is longer than one record";
            return false;
        }
        messages.emplace_back(at, uint32_t(size));
        at = end + 1;
    }
    if (messages.empty()) {
        m_error = "empty image";
        return false;
    }
    m_bytes.assign(bytes, bytes + length);
    m_messages = std::move(messages);
    return true;
}

bool CFirmwareImage::LoadFile(const char* path)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        m_bytes.clear();
        m_messages.clear();
        m_error = "cannot open the image";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    size_t got;
    // Firmware images are small; anything beyond 4 MB is not one.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() < (4u << 20))
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    // The loop above stops once the limit is reached, so a file of exactly 4 MB is refused too. An
    // empty file passes here and is refused by Load.
    if (bytes.size() >= (4u << 20)) {
        m_bytes.clear();
        m_messages.clear();
        m_error = "image too large";
        return false;
    }
    return Load(bytes.data(), bytes.size());
}

// The pointer leads into the image's own bytes and holds until the next load. Past the last
// message the result is null and `length` is not written.
const uint8_t* CFirmwareImage::GetMessage(size_t index, uint32_t* length) const
{
    if (index >= m_messages.size())
        return nullptr;
    *length = m_messages[index].second;
    return m_bytes.data() + m_messages[index].first;
}

// Requires at least one block and one end message: in an image of three, the kinds must be 0x72,
// 0x72, 0x73. CTwitchFirmwareUpdate depends on this, taking the last message as the end and the
// number before it as its divisor.
bool IsTwitchImage(const CFirmwareImage& image)
{
    const size_t count = image.GetMessageCount();
    if (count < 2)
        return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        const uint8_t* message = image.GetMessage(i, &length);
        if (length != 26 || std::memcmp(message, kNovationHeader, sizeof kNovationHeader) != 0)
            return false;
        if (message[5] != (i + 1 == count ? 0x73 : 0x72))
            return false;
    }
    return true;
}

// ---- Xone:DX

uint16_t XoneDXChecksum(const uint8_t* bytes, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Splits values into 4-bit pieces, highest first, so that no data byte reaches 0x80: address
// 0x1234 goes out as 01 02 03 04. Of the address the low 16 bits are sent, of each word the low
// 24. A packet without words is 12 bytes long.
std::vector<uint8_t> BuildXoneDXPacket(int command, uint32_t wordAddress, const uint32_t* words, int wordCount)
{
    std::vector<uint8_t> packet{0xF0, 0x00, uint8_t(command & 0x7F)};
    for (int shift = 12; shift >= 0; shift -= 4)
        packet.push_back(uint8_t((wordAddress >> shift) & 0xF));
    for (int i = 0; i < wordCount; ++i)
        for (int shift = 20; shift >= 0; shift -= 4)
            packet.push_back(uint8_t((words[i] >> shift) & 0xF));
    // Covers everything after 0xF0 up to the last word, so it must be computed before the checksum
    // and the end byte are appended.
    const uint16_t crc = XoneDXChecksum(packet.data() + 1, packet.size() - 1);
    for (int shift = 12; shift >= 0; shift -= 4)
        packet.push_back(uint8_t((crc >> shift) & 0xF));
    packet.push_back(0xF7);
    return packet;
}

CXoneDXFirmwareUpdate::CXoneDXFirmwareUpdate(CMIDIManager* manager, const char16_t* outputName,
                                             const char16_t* inputName)
    : m_manager(manager), m_output(outputName ? outputName : u""), m_input(inputName ? inputName : u"")
{
}

bool CXoneDXFirmwareUpdate::Send(int command, uint32_t wordAddress, uint32_t now)
{
    const std::vector<uint8_t> packet = BuildXoneDXPacket(command, wordAddress);
    // Armed before the packet is queued, so that a quick answer cannot arrive while nobody is
    // listening.
    m_manager->ArmSysexCapture(m_input.c_str(), true);
    m_lastSend = now;
    return m_manager->QueueRawOutput(m_output.c_str(), packet.data(), uint32_t(packet.size()));
}

void CXoneDXFirmwareUpdate::Fail()
{
    m_state = kFailed;
    m_retries = 0;
    m_manager->ArmSysexCapture(m_input.c_str(), false);
    PostAppMessage(kFirmwareUpdateError, 1, this);
}

bool CXoneDXFirmwareUpdate::Begin(uint32_t now)
{
    if (IsRunning())
        return false;
    m_progress = 0.0f;
    m_retries = 0;
    m_address = 0;
    // Refusal posts the error but leaves the state idle, not failed, since nothing was sent.
    if (!AreFirmwareUpdatesEnabled()) {
        m_state = kIdle;
        PostAppMessage(kFirmwareUpdateError, 1, this);
        return false;
    }
    m_state = kStarting;
    if (!Send(6, 0, now)) {
        Fail();
        return false;
    }
    return true;
}

bool CXoneDXFirmwareUpdate::Cancel()
{
    if (IsRunning())
        return false;
    m_state = kIdle;
    return true;
}

// Handles at most one reply per call. A good reply moves to the next state and clears the retry
// count; a bad one ends the exchange at once. Silence repeats the current request, or just goes on
// waiting in the states where the controller speaks first.
void CXoneDXFirmwareUpdate::Step(uint32_t now)
{
    if (!IsRunning())
        return;
    MIDIPacketRecord reply;
    const bool answered = m_manager->TakeSysexCapture(m_input.c_str(), &reply);
    // A reply is good when it is a whole message whose third byte is not 0.
    const bool good = answered && IsFramedSysex(reply.data, reply.length, 4) && reply.data[2] != 0;
    const uint32_t waited = MillisecondsBetween(m_lastSend, now);
    // True when the caller should try again. Each expired wait uses one retry; the one after
    // kMaxRetries fails the exchange and returns false, so the caller sends nothing more. Callers
    // must restart m_lastSend, by sending or by hand, or the next Step would count the same wait
    // again.
    auto timedOut = [&](uint32_t limit) {
        if (waited < limit)
            return false;
        if (++m_retries > kMaxRetries) {
            Fail();
            return false;
        }
        return true;
    };
    auto resend = [&](int command, uint32_t address) {
        if (!Send(command, address, now))
            Fail();
    };
    switch (m_state) {
    case kStarting:
        if (answered) {
            if (!good)
                return Fail();
            m_retries = 0;
            m_state = kErasing;
            resend(5, 0);
        } else if (timedOut(2000)) {
            resend(6, 0);
        }
        break;
    case kErasing:
        if (answered) {
            if (!good)
                return Fail();
            m_retries = 0;
            m_state = kReady;
            m_address = kFirstAddress;
            // Nothing is sent here: the next message comes from the controller, so the clock and
            // the capture are restarted by hand.
            m_lastSend = now;
            m_manager->ArmSysexCapture(m_input.c_str(), true);
        } else if (timedOut(5000)) {
            resend(5, 0);
        }
        break;
    case kReady:
        if (answered) {
            if (!good)
                return Fail();
            m_retries = 0;
            m_state = kBlock;
            // m_address counts bytes while the packet carries a word address, hence the halving.
            resend(3, m_address / 2);
        } else if (timedOut(2000)) {
            // There is no request to repeat in this state; restarting the clock gives the
            // controller another full wait.
            m_lastSend = now;
        }
        break;
    case kBlock:
        if (answered) {
            if (!good || reply.length < 300)
                return Fail();
            // Taken before the address moves on, so the bar shows where the finished block began;
            // 1.0 is set after the final confirmation.
            m_progress = std::min(1.0f, float(m_address) / float(kEndAddress));
            m_retries = 0;
            m_address += kBlockBytes;
            // After the last block the controller sends one final confirmation.
            m_state = m_address >= kEndAddress ? kFinal : kReady;
            m_lastSend = now;
            m_manager->ArmSysexCapture(m_input.c_str(), true);
        } else if (timedOut(2000)) {
            resend(3, m_address / 2);
        }
        break;
    case kFinal:
        if (answered) {
            if (!good)
                return Fail();
            m_retries = 0;
            m_state = kIdle;
            m_progress = 1.0f;
            PostAppMessage(kFirmwareUpdateComplete, 1, this);
        } else if (timedOut(2000)) {
            m_lastSend = now;
        }
        break;
    default:
        break;
    }
}

// ---- NS7 family

CNS7FirmwareStream::CNS7FirmwareStream(CMIDIManager* manager, const char16_t* outputName, int model, uint8_t modelByte)
    : m_manager(manager), m_output(outputName ? outputName : u""), m_model(model), m_modelByte(modelByte)
{
}

// Leaves m_errorFlag alone. That is how Begin tells a failure on this side, which needs the
// update-mode request again, from an error the controller reported.
void CNS7FirmwareStream::Fail()
{
    m_state = kError;
    PostAppMessage(kFirmwareUpdateError, 1, this);
}

bool CNS7FirmwareStream::Begin(const CFirmwareImage* image, uint32_t now)
{
    if (IsStreaming())
        return false;
    if (!AreFirmwareUpdatesEnabled() || !image || !image->IsVerified()) {
        m_image = nullptr;
        PostAppMessage(kFirmwareUpdateError, 1, this);
        return false;
    }
    m_image = image;
    m_sent = 0;
    m_nextMessage = 0;
    m_finished = false;
    m_stepTime = now;
    // A controller that reported an error waits for its own next report; one that reported nothing
    // (or whose stream failed here) waits for the update mode asked for below.
    if (m_state == kNone || (m_state == kError && !m_errorFlag))
        m_state = kWaiting;
    // Hand-over failures from here on mean the update did not reach the controller.
    m_manager->FlushOutputChecked(m_output.c_str(), &m_sendFailures);
    if (m_errorFlag) {
        // The controller sits in its update mode already.
        m_errorFlag = false;
        // The state stays kError here, so Step sends nothing until OnUpdateMode brings the
        // controller's next report.
        return true;
    }
    const std::vector<uint8_t> message = NS7UpdateModeMessage(m_modelByte);
    if (!m_manager->QueueRawOutput(m_output.c_str(), message.data(), uint32_t(message.size()))) {
        Fail();
        return false;
    }
    return true;
}

// The controller's reports drive the stream: kStreaming lets Step send, kWaiting holds it. After
// kError, m_errorFlag blocks Step until Begin is called again, even if another report comes first.
void CNS7FirmwareStream::OnUpdateMode(int mode, uint32_t now)
{
    if (mode < kNone || mode > kError)
        return;
    m_state = mode;
    // Whatever the controller reports, the image starts again from its first byte.
    m_sent = 0;
    m_nextMessage = 0;
    m_finished = false;
    if (mode == kError)
        m_errorFlag = true;
    else if (mode == kWaiting || mode == kStreaming)
        m_stepTime = now;
}

void CNS7FirmwareStream::Abandon()
{
    m_image = nullptr;
    m_finished = false;
    // Begin does not reset kStreaming itself, so the state must not be left there once the image
    // is gone.
    if (m_state == kStreaming)
        m_state = kWaiting;
}

float CNS7FirmwareStream::GetProgress() const
{
    // Measured against the model's nominal size, not the loaded image, hence the limit: 74264
    // bytes sent of 148528 gives 0.5.
    return std::min(1.0f, float(m_sent) / float(NS7FirmwareSize(m_model)));
}

void CNS7FirmwareStream::Step(uint32_t now)
{
    if (!m_image || m_finished || m_errorFlag)
        return;
    if (m_state == kWaiting) {
        // This model starts streaming by itself once the wait has passed; for the others the state
        // changes through OnUpdateMode alone.
        if (m_model == kNS7ModelNS6 && MillisecondsBetween(m_stepTime, now) > kNS6WaitMs) {
            m_state = kStreaming;
            m_stepTime = now;
        }
        return;
    }
    if (m_state != kStreaming || MillisecondsBetween(m_stepTime, now) < kChunkGapMs)
        return;
    // One chunk: whole messages up to 1000 bytes, each handed over as its own record.
    uint32_t chunk = 0;
    while (m_nextMessage < m_image->GetMessageCount()) {
        uint32_t length = 0;
        const uint8_t* message = m_image->GetMessage(m_nextMessage, &length);
        // The first message goes out whatever its size, or a long one would block the stream for
        // good. With messages of 400 bytes two are sent, since a third would make 1200, and the
        // rest waits for a later Step.
        if (chunk > 0 && chunk + length > kChunkBytes)
            break;
        if (!m_manager->QueueRawOutput(m_output.c_str(), message, length)) {
            m_image = nullptr;
            return Fail();
        }
        chunk += length;
        m_sent += length;
        ++m_nextMessage;
    }
    m_stepTime = now;
    if (m_nextMessage < m_image->GetMessageCount())
        return;
    m_finished = true;
    // For this model the stream reports its own completion, after checking that the queued output
    // was really handed over. For the others Step just stops sending.
    if (m_model == kNS7ModelNS6) {
        if (!m_manager->FlushOutputChecked(m_output.c_str(), &m_sendFailures)) {
            m_image = nullptr;
            return Fail();
        }
        PostAppMessage(kNS7FirmwareUpdateMode, 0, this);
        PostAppMessage(kFirmwareUpdateComplete, 1, this);
    }
}

// ---- Twitch

namespace {
constexpr uint8_t kTwitchUpdateStart[] = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x71, 0x0F, 0x5A, 0xF7};
}

CTwitchFirmwareUpdate::CTwitchFirmwareUpdate(CMIDIManager* manager, const char16_t* inputName,
                                             const char16_t* outputName)
    : m_manager(manager), m_input(inputName ? inputName : u""), m_output(outputName ? outputName : u"")
{
}

bool CTwitchFirmwareUpdate::Send(const uint8_t* bytes, uint32_t length, uint32_t now)
{
    m_manager->ArmSysexCapture(m_input.c_str(), true);
    m_lastSend = now;
    return m_manager->QueueRawOutput(m_output.c_str(), bytes, length);
}

void CTwitchFirmwareUpdate::Fail()
{
    m_state = kIdle;
    m_succeeded = false;
    m_manager->ArmSysexCapture(m_input.c_str(), false);
    PostAppMessage(kFirmwareUpdateError, 1, this);
}

bool CTwitchFirmwareUpdate::Begin(const CFirmwareImage* image)
{
    if (IsUpdating())
        return false;
    m_succeeded = false;
    m_progress = 0.0f;
    m_acknowledged = 0;
    if (!AreFirmwareUpdatesEnabled() || !image || !image->IsVerified() || !IsTwitchImage(*image)) {
        m_image = nullptr;
        PostAppMessage(kFirmwareUpdateError, 1, this);
        return false;
    }
    m_image = image;
    // The number of blocks, which is also the index of the end message. IsTwitchImage has made
    // sure that it is at least 1, so OnReply can divide by it.
    m_total = int(image->GetMessageCount()) - 1;
    m_state = kSendStart;
    return true;
}

// The acknowledged count is the index of the next block: with three blocks, 0 selects message 0, 2
// selects message 2, and 3 leads to the end message. A repeated count sends the same block again.
// Replies in other states or of another form change nothing.
void CTwitchFirmwareUpdate::OnReply(const MIDIPacketRecord& reply)
{
    int count = 0;
    if (m_state != kWaiting || !ParseTwitchAcknowledgement(reply, &count))
        return;
    m_progress = std::min(1.0f, float(count) / float(m_total));
    if (count < m_total) {
        m_acknowledged = count;
        m_state = kSendBlock;
    } else {
        m_acknowledged = 0;
        m_state = kSendEnd;
    }
}

// One action per call: Step sends a message and goes to kWaiting, and OnReply chooses what the
// next call sends.
void CTwitchFirmwareUpdate::Step(uint32_t now)
{
    switch (m_state) {
    case kSendStart:
        if (!Send(kTwitchUpdateStart, sizeof kTwitchUpdateStart, now))
            return Fail();
        m_state = kWaiting;
        break;
    case kWaiting: {
        MIDIPacketRecord reply;
        if (m_manager->TakeSysexCapture(m_input.c_str(), &reply)) {
            OnReply(reply);
            // Anything else leaves the capture armed for the next reply.
            if (m_state == kWaiting)
                m_manager->ArmSysexCapture(m_input.c_str(), true);
        }
        // Checked after the reply, so an answer that came late still counts. There is no retry,
        // and unrelated messages do not extend the wait, because Send alone restarts the clock.
        if (m_state == kWaiting && MillisecondsBetween(m_lastSend, now) > kTimeoutMs)
            Fail();
        break;
    }
    case kSendBlock: {
        uint32_t length = 0;
        const uint8_t* block = m_image->GetMessage(size_t(m_acknowledged), &length);
        if (!block || !Send(block, length, now))
            return Fail();
        m_state = kWaiting;
        break;
    }
    case kSendEnd: {
        uint32_t length = 0;
        const uint8_t* end = m_image->GetMessage(size_t(m_total), &length);
        if (!end || !Send(end, length, now))
            return Fail();
        // No reply to the end message is awaited; the next Step reports success.
        m_state = kDone;
        break;
    }
    case kDone:
        // State and result are set before the messages are posted, so whoever handles them finds
        // the exchange finished.
        m_state = kIdle;
        m_succeeded = true;
        m_manager->ArmSysexCapture(m_input.c_str(), false);
        m_manager->SetOutputPaused(m_output.c_str(), false);
        PostAppMessage(kFirmwareUpdateComplete, 1, this);
        PostAppMessage(kMainScreen, 1, this);
        break;
    default:
        break;
    }
}
