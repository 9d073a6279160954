#pragma once
// Each test gets a fresh message bus and user-input dispatcher, created on the test's thread (which
// thereby is the main thread), and its own empty preferences store.

#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <filesystem>

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.IsValid());
        m_folder = m_temp.Path();
        nuvio_test::CreateBusSingletons();
    }
    void TearDown() override { nuvio_test::DeleteBusSingletons(); }

    nuvio_test::ScopedTempFolder m_temp{"nuvio-bus"};
    nuvio_test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_temp.Path().string()};
    std::filesystem::path m_folder;
};
