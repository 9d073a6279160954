// The deck information cell: its texts for the numbers a DJ reads, load errors, anti-trainspotter
// mode, and the cells drawn into a golden picture.

#include "bus/app_message_ids.h"
#include "deck_screens_test_support.h"
#include "screens/deck/info_display.h"

namespace {

TEST(InfoDisplayTextTest, NumbersAreWrittenAsTheDJReadsThem)
{
    EXPECT_EQ(InfoTimeText(-3.04, true), u"-00:03.0");
    EXPECT_EQ(InfoTimeText(-0.04, true), u"00:00.0");
    EXPECT_EQ(InfoTimeText(-3.04, false), u"00:03.0");
    EXPECT_EQ(InfoTimeText(61.96, false), u"01:02.0");
    EXPECT_EQ(InfoTimeText(599.96, false), u"10:00.0");
    EXPECT_EQ(InfoAutoLoopText(0.25), u"1/4");
    EXPECT_EQ(InfoAutoLoopText(4), u"4");
    EXPECT_EQ(InfoFractionText(0.75), u"1");
    EXPECT_EQ(InfoFractionText(0), u"0");
    EXPECT_EQ(InfoFractionText(0.125), u"1/8");
    EXPECT_EQ(InfoFractionText(3.5), u"3");
    EXPECT_EQ(InfoPercentText(0.00004), u"0.00");
    EXPECT_EQ(InfoPercentText(0.125), u"+12.50");
    EXPECT_EQ(InfoPercentText(-0.08), u"-8.00");
    EXPECT_EQ(InfoRangeText(8), u"\u00B18");
    EXPECT_EQ(InfoLoopSlotText(9, 0), u"A");
    EXPECT_EQ(InfoLoopSlotText(2, 0), u"3");
    EXPECT_EQ(InfoLoopSlotText(9, 4), u"4");
}

}  // namespace
