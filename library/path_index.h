#pragma once
// CPathIndex: values keyed by a song path, without a copy of the path: the index keeps the path's
// hash, and a lookup compares the text of the candidates' own paths (read through `pathOf`). So a
// lookup neither allocates nor copies. The values sit in one open-addressed table (linear probing,
// at most half full), so that a lookup or an insert of a library's million songs touches one place
// of memory rather than a bucket and a chain of separately allocated nodes.
// A pointer to a value stays valid until the next Insert, Erase or Clear.
// Thread: its owner's lock.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

template <typename Value, const char16_t* (*pathOf)(const Value&)>
class CPathIndex {
public:
    static size_t Hash(const char16_t* path) { return std::hash<std::u16string_view>{}(path ? path : u""); }

    // The value whose path equals `path` exactly, or null.
    Value* Find(const char16_t* path) { return Find(path, Hash(path)); }
    Value* Find(const char16_t* path, size_t hash)
    {
        if (!path || m_slots.empty())
            return nullptr;
        for (size_t i = hash & m_mask; m_slots[i].used; i = (i + 1) & m_mask)
            if (m_slots[i].hash == hash && Same(pathOf(m_slots[i].value), path))
                return &m_slots[i].value;
        return nullptr;
    }
    // Starts bringing in the place where a value of this hash is looked up (for a caller about to
    // look up many paths, a few ahead).
    void Prefetch(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }
    Value& Insert(size_t hash, const Value& value)
    {
        if ((m_count + 1) * 2 > m_slots.size())
            Rehash(m_count + 1);
        ++m_count;
        return Put(hash, value);
    }
    // The value for which `match` answers true (searched under `hash`, then everywhere), or null.
    template <typename Match>
    Value* FindIf(size_t hash, Match match)
    {
        const size_t at = Locate(hash, match);
        return at == kNone ? nullptr : &m_slots[at].value;
    }
    template <typename Match>
    bool Erase(size_t hash, Match match)
    {
        size_t at = Locate(hash, match);
        if (at == kNone)
            return false;
        // Backward shift: the values after the hole that probed past it move up, so that every
        // value stays reachable from its home place without markers of removed values.
        for (size_t next = (at + 1) & m_mask; m_slots[next].used; next = (next + 1) & m_mask) {
            const size_t home = m_slots[next].hash & m_mask;
            // Moves when its home is not in the cyclic range (at, next].
            if (((next - home) & m_mask) >= ((next - at) & m_mask)) {
                m_slots[at] = m_slots[next];
                at = next;
            }
        }
        m_slots[at].used = false;
        --m_count;
        return true;
    }
    void Clear()
    {
        m_slots.clear();
        m_mask = 0;
        m_count = 0;
    }
    void Reserve(size_t count)
    {
        if (count * 2 > m_slots.size())
            Rehash(count);
    }
    size_t Size() const { return m_count; }

private:
    struct Slot {
        size_t hash = 0;
        Value value{};
        bool used = false;
    };
    static constexpr size_t kNone = ~size_t(0);

    template <typename Match>
    size_t Locate(size_t hash, Match& match)
    {
        if (m_slots.empty())
            return kNone;
        for (size_t i = hash & m_mask; m_slots[i].used; i = (i + 1) & m_mask)
            if (m_slots[i].hash == hash && match(m_slots[i].value))
                return i;
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].used && match(m_slots[i].value))
                return i;
        return kNone;
    }
    Value& Put(size_t hash, const Value& value)
    {
        size_t i = hash & m_mask;
        while (m_slots[i].used)
            i = (i + 1) & m_mask;
        m_slots[i].hash = hash;
        m_slots[i].value = value;
        m_slots[i].used = true;
        return m_slots[i].value;
    }
    // Room for twice `count` places (and at least twice the values held).
    void Rehash(size_t count)
    {
        size_t size = 16;
        while (size < 2 * (count > m_count ? count : m_count))
            size *= 2;
        std::vector<Slot> old(size);
        old.swap(m_slots);
        m_mask = size - 1;
        for (const Slot& slot : old)
            if (slot.used)
                Put(slot.hash, slot.value);
    }
    static bool Same(const char16_t* a, const char16_t* b)
    {
        if (!a || !b)
            return false;
        while (*a && *a == *b)
            ++a, ++b;
        return *a == *b;
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};
