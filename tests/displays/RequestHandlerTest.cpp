#include "displays/RequestHandler.h"
#include "support/CapturingSender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(RequestHandlerTest, SpeedDepthPowerMessageSwitchesTheBoardsDepthFunction)
{
    auto* sender = new CapturingSender;
    RequestHandler requests{std::unique_ptr<MulticastSenderInterface>(sender)};
    requests.SendSpeedDepthPowerMessage(eSenderSpeedDepthBoard, eInstanceExternal2, true);
    requests.SendSpeedDepthPowerMessage(eSenderSpeedDepthBoard, eInstanceExternal3, false);

    const std::vector<std::vector<unsigned char>> sent = sender->Sent();
    ASSERT_EQ(sent.size(), 2U);
    const char* texts[] = {"<DE=1>", "<DE=0>"};
    const int instances[] = {2, 3};
    for (size_t i = 0; i < sent.size(); ++i)
    {
        const std::vector<unsigned char>& message = sent[i];
        ASSERT_EQ(message.size(), 16U + 6U);
        EXPECT_EQ(message[7], eSenderOZProcessor);
        EXPECT_EQ(message[9], eSenderSpeedDepthBoard);
        EXPECT_EQ(message[10], instances[i]);
        EXPECT_EQ(message[11], 'S');
        EXPECT_EQ(message[12], 0);  // bit field
        EXPECT_EQ(message[13], 1);  // one field: the text
        EXPECT_EQ(std::string(message.begin() + 16, message.end()), texts[i]);
    }
}
} // namespace
