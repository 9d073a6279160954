/*
 * Listens to the app message bus for the ids given at construction and appends what arrives to a
 * public list, which a test then searches with Has and Count or compares whole. Registration lasts
 * exactly as long as the object.
 */
#pragma once
// Keeps every app message of a few ids with its value, in the order they came.

#include "bus/message_dispatcher.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace nuvio_test {

class MessageLog : public CMessageReceiver {
public:
    MessageLog(std::initializer_list<int> ids) : MessageLog(std::vector<int>(ids)) {}
    explicit MessageLog(std::vector<int> ids) : m_ids(std::move(ids))
    {
        for (int id : m_ids)
            RegisterForAppMessage(id, this);
    }
    ~MessageLog() override
    {
        for (int id : m_ids)
            UnregisterFromAppMessage(id, this);
    }
    // A copy would carry the ids without having registered for them, and its destructor would then
    // unregister them.
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    bool Receive(int message, intptr_t value, void*) override
    {
        // The value is narrowed to int and the pointer argument is dropped, so messages differing
        // only in those look the same.
        got.emplace_back(message, int(value));
        return false;
    }
    bool Has(int message, int value) const
    {
        return std::find(got.begin(), got.end(), std::make_pair(message, value)) != got.end();
    }
    int Count(int message) const
    {
        return int(std::count_if(got.begin(), got.end(), [&](const auto& m) { return m.first == message; }));
    }

    std::vector<std::pair<int, int>> got;

private:
    std::vector<int> m_ids;
};

}  // namespace nuvio_test
