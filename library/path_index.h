#pragma once
// CPathIndex: values keyed by a song path, without a copy of the path: the index keeps the path's
// hash, and a lookup compares the text of the candidates' own paths (read through `pathOf`). So a
// lookup neither allocates nor copies, and memory per key is one hash node.
// Thread: its owner's lock.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

template <typename Value, const char16_t* (*pathOf)(const Value&)>
class CPathIndex {
public:
    static size_t Hash(const char16_t* path) { return std::hash<std::u16string_view>{}(path ? path : u""); }

    // The value whose path equals `path` exactly, or null.
    Value* Find(const char16_t* path) { return Find(path, Hash(path)); }
    Value* Find(const char16_t* path, size_t hash)
    {
        if (!path)
            return nullptr;
        auto [from, to] = m_map.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (Same(pathOf(it->second), path))
                return &it->second;
        return nullptr;
    }
    Value& Insert(size_t hash, const Value& value) { return m_map.emplace(hash, value)->second; }
    // The value for which `match` answers true (searched under `hash`, then everywhere), or null.
    template <typename Match>
    Value* FindIf(size_t hash, Match match)
    {
        auto [from, to] = m_map.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (match(it->second))
                return &it->second;
        for (auto& [key, value] : m_map)
            if (match(value))
                return &value;
        return nullptr;
    }
    template <typename Match>
    bool Erase(size_t hash, Match match)
    {
        auto [from, to] = m_map.equal_range(hash);
        for (auto it = from; it != to; ++it)
            if (match(it->second)) {
                m_map.erase(it);
                return true;
            }
        for (auto it = m_map.begin(); it != m_map.end(); ++it)
            if (match(it->second)) {
                m_map.erase(it);
                return true;
            }
        return false;
    }
    void Clear() { m_map.clear(); }
    void Reserve(size_t count) { m_map.reserve(count); }
    size_t Size() const { return m_map.size(); }

private:
    struct Identity {
        size_t operator()(size_t hash) const { return hash; }
    };
    static bool Same(const char16_t* a, const char16_t* b)
    {
        if (!a || !b)
            return false;
        while (*a && *a == *b)
            ++a, ++b;
        return *a == *b;
    }
    std::unordered_multimap<size_t, Value, Identity> m_map;
};
