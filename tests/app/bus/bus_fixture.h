/*
 * Swaps in a scratch configuration folder and new global bus objects before a test, and undoes
 * both afterwards. Teardown deletes the globals in the reverse order of their creation and nulls
 * each pointer, so the next test starts from nothing.
 */
#pragma once
// Each test gets a fresh message bus and user-input dispatcher, created on the test's thread (which
// thereby is the main thread), and its own empty preferences store.

#include "app/bus/message_dispatcher.h"
#include "app/bus/userio_manager.h"
#include "foundation/preferences_testing.h"
#include "foundation/task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate this pointer; the flag tells
        // an unset variable from an empty one.
        const char* saved = getenv("XDG_CONFIG_HOME");
        m_hadXdg = saved != nullptr;
        if (saved)
            m_savedXdg = saved;
        char pattern[] = "/tmp/nuvio-bus-XXXXXX";
        // mkdtemp writes the final name into the array, so it can't be a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        ResetPreferencesForTesting();
        gTaskList = new CTaskList;
        gMessageDispatcher = new CMessageDispatcher;
        gUserIOManager = new CUserIOManager;
    }
    void TearDown() override
    {
        delete gUserIOManager;
        gUserIOManager = nullptr;
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
        // The loop ends only because each Remove takes the current head off the list.
        while (CTask* task = gTaskList->GetHead())
            gTaskList->Remove(task);
        delete gTaskList;
        gTaskList = nullptr;
        ResetPreferencesForTesting();
        std::filesystem::remove_all(m_folder);
        if (m_hadXdg)
            setenv("XDG_CONFIG_HOME", m_savedXdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path m_folder;
    std::string m_savedXdg;
    bool m_hadXdg = false;
};
