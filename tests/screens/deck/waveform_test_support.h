#pragma once
// The screens tests' fixture: a message bus and a fixed clock. Pictures are written as PNG and
// compared with goldens in tests/screens/deck/golden (NUVIO_UPDATE_GOLDEN=1 rewrites them after a
// look at the new picture, which every run leaves in the test temp folder).

#include "bus/message_dispatcher.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "tests/support/golden.h"
#include "synthetic_deck.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMessageDispatcher = new CMessageDispatcher;
        g_waveNow = 1000;
        SetMillisecondSource(&WaveClock);
        CColorManager::Reset();
    }
    void TearDown() override
    {
        ShutdownPlatformLayer();
        gMessageDispatcher->Clear();
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
        SetMillisecondSource(nullptr);
        CColorManager::Reset();
    }
};

inline void ExpectMatchesGolden(const platform::PlatformCanvas& canvas, const std::string& name)
{
    nuvio_test::ExpectCanvasMatches(canvas, "tests/screens/deck/golden/" + name, "screens_" + name,
                                    canvas.Width() * canvas.Height() / 1000);
}
