// The USB hardware link: its start values, the level commands, and the command channel's rules
// (nothing sent without a control interface or with a mismatched first byte; a reply ends the wait).

#include <gtest/gtest.h>

#include <vector>

#include "audio/usb_device_link.h"

namespace {

class FakeInterfaceLink : public CUSBDeviceLink {
public:
    bool open = true;
    std::vector<std::vector<uint8_t>> written;
    int pauses = 0;
    // Replies with this command byte after this many pauses (-1: never).
    int replyAfter = -1;
    uint8_t replyCommand = 0;

protected:
    bool HasControlInterface() const override { return open; }
    void WriteControl(const uint8_t* buffer, int length) override { written.emplace_back(buffer, buffer + length); }
    void PauseForReply() override
    {
        if (pauses++ == replyAfter) {
            uint8_t report[kReportBytes] = {replyCommand};
            OnReport(report);
        }
    }
};

}  // namespace

TEST(USBDeviceLinkTest, StartsAsAStateHolderWithoutADevice)
{
    CUSBDeviceLink link;
    EXPECT_TRUE(link.IsPhonoLevel());
    EXPECT_EQ(link.GetBufferFrames(), 10);
    EXPECT_DOUBLE_EQ(link.GetStreamRate(), 44100.0);
    EXPECT_DOUBLE_EQ(link.GetDeviceRate(), 22050.0);
    EXPECT_EQ(link.GetFirmwareVersion(), 0u);
    EXPECT_EQ(link.GetDeviceType(), 0);
    EXPECT_FALSE(link.IsPhonoInputActive());
    // Commands are built but go nowhere; nothing waits.
    link.SetPhonoLevel(false);
    EXPECT_FALSE(link.IsPhonoLevel());
    EXPECT_EQ(link.GetCommandsBuilt(), 3);
    int reported = -1;
    link.SetDeviceStateCallback([](int state, void* context) { *static_cast<int*>(context) = state; }, &reported);
    link.ReportDisconnected();
    EXPECT_EQ(reported, 0);
}

TEST(USBDeviceLinkTest, CommandChannelSendsOnlyMatchingCommandsAndWaitsForTheirReply)
{
    FakeInterfaceLink link;
    link.SetPhonoLevel(false);
    ASSERT_EQ(link.written.size(), 3u);
    EXPECT_EQ(link.written[0], std::vector<uint8_t>({0}));
    EXPECT_EQ(link.written[1], std::vector<uint8_t>({7, 1}));
    EXPECT_EQ(link.written[2], std::vector<uint8_t>({6}));
    EXPECT_EQ(link.pauses, 30);  // no reply: ten pauses each

    struct Case {
        const char* what;
        int command;
        std::vector<uint8_t> buffer;
        bool wait;
        int replyAfter;
        uint8_t replyCommand;
        size_t sent;
        int pauses;
    };
    const Case cases[] = {
        {"first byte differs", 5, {6, 1}, true, -1, 0, 0, 0},
        {"not a command", 200, {200}, true, -1, 0, 0, 0},
        {"no wait", 5, {5}, false, -1, 0, 1, 0},
        {"own reply after two pauses", 5, {5}, true, 1, 5, 1, 2},
        {"error reply 255", 5, {5}, true, 0, 255, 1, 1},
        {"another command's reply", 5, {5}, true, 0, 9, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.written.clear();
        link.pauses = 0;
        link.replyAfter = c.replyAfter;
        link.replyCommand = c.replyCommand;
        link.SendCommand(c.command, c.buffer.data(), static_cast<int>(c.buffer.size()), c.wait);
        EXPECT_EQ(link.written.size(), c.sent);
        EXPECT_EQ(link.pauses, c.pauses);
        EXPECT_FALSE(link.HasReply(c.command & 0xFF));
    }

    link.open = false;
    link.written.clear();
    const uint8_t command[1] = {3};
    link.SendCommand(3, command, 1, true);
    EXPECT_TRUE(link.written.empty());
}
