#include "metadata/entry_data.h"

#include "metadata/entry_fields.h"
#include "metadata/entry_pool.h"
#include "foundation/date_text.h"
#include "foundation/wstr.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <new>
#include <ctime>

// A block of nodes that never move, followed in memory by its nodes.
struct CEntryData::Block {
    // Ten nodes and the header fill a 176-byte allocation, unless a loader asked for another size.
    static constexpr int kNodes = 10;
    Block* next = nullptr;
    uint16_t count = 0;
    bool pooled = false;  // cut from a CEntryPool chunk

    std::span<CEntryValue> Nodes() { return {reinterpret_cast<CEntryValue*>(this + 1), count}; }
    static size_t Bytes(int count)
    {
        static_assert(sizeof(Block) % alignof(CEntryValue) == 0, "the nodes follow the header aligned");
        return sizeof(Block) + size_t(count) * sizeof(CEntryValue);
    }
};

namespace {

// The size of the next first block made on this thread (0: the usual size).
thread_local int t_firstBlockNodes = 0;

// Readers on several threads (a search over every song of a long list) take a store lock per record:
// each lock has a cache line of its own, so that taking one does not disturb the threads using its
// neighbours, and there are enough that two threads seldom meet on one.
constexpr int kStoreLockStripes = 256;
struct alignas(64) StoreLock {
    CLock lock;
};
StoreLock g_storeLocks[kStoreLockStripes];

// Store numbers are taken in batches per thread, so that loaders on several threads do not contend.
std::atomic<uint64_t> g_storeSerials{1};
thread_local uint64_t t_serialNext = 0;
thread_local uint64_t t_serialEnd = 0;

uint64_t NextStoreSerial()
{
    constexpr uint64_t kBatch = 1024;
    if (t_serialNext == t_serialEnd) {
        t_serialNext = g_storeSerials.fetch_add(kBatch, std::memory_order_relaxed);
        t_serialEnd = t_serialNext + kBatch;
    }
    return t_serialNext++;
}

// Formatted numbers never exceed this many units, terminator included.
constexpr int kNumberTextUnits = 255;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

uint32_t ReadU32(const uint8_t* p, bool bigEndian)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return bigEndian ? Swap32(v) : v;
}

void WriteU32(uint8_t* p, uint32_t v, bool bigEndian)
{
    if (bigEndian)
        v = Swap32(v);
    memcpy(p, &v, 4);
}

// Unit size used when a payload changes byte order: 8 for the decimal, 4 for the 32-bit types,
// 2 for text, 1 otherwise.
int SwapUnit(int id) { return GetEntryTypeUnitSize(GetEntryFieldType(id)); }

// Copies `length` payload bytes, reversing each whole unit when `swap`; a trailing part unit is copied.
void CopyUnits(uint8_t* dest, const uint8_t* src, uint32_t length, int unit, bool swap)
{
    if (!swap || unit == 1) {
        memcpy(dest, src, length);
        return;
    }
    uint32_t whole = length - length % uint32_t(unit);
    for (uint32_t i = 0; i < whole; i += uint32_t(unit))
        for (int b = 0; b < unit; ++b)
            dest[i + uint32_t(b)] = src[i + uint32_t(unit - 1 - b)];
    memcpy(dest + whole, src + whole, length - whole);
}

// Payload bytes that a serialised record carries for a stored value: 0 when it is left out
// (an empty value, or a text that is only its terminator).
uint32_t WrittenLength(const CEntryValue& v)
{
    int type = GetEntryFieldType(v.id);
    if (type == kFieldText && v.length <= 2)
        return 0;
    if (type == kFieldShortText && v.length <= 1)
        return 0;
    return v.length;
}

// Dates show the short date and the long time, times the long time only (one conversion to local
// time for both parts).
void FormatClock(char16_t* out, int capacity, int32_t seconds, bool withDate)
{
    CWideString text = withDate ? FormatDateTime(seconds) : FormatTime(seconds);
    int n = text.GetLength() < capacity - 1 ? text.GetLength() : capacity - 1;
    memcpy(out, text.GetString(), size_t(n) * 2);
    out[n] = 0;
}

}  // namespace

// Bytes of a value longer than kInlineBytes: from the thread's entry pool while a loader fills its
// records, from the heap otherwise.
uint8_t* AllocateValueBytes(CEntryValue* v)
{
    // Values are read byte by byte or as 16-bit text: no wider alignment is needed.
    if (void* piece = CEntryPool::AllocateScoped(v->length, 2)) {
        v->spare |= CEntryValue::kPooled;
        return static_cast<uint8_t*>(piece);
    }
    v->spare &= uint16_t(~CEntryValue::kPooled);
    return new uint8_t[v->length];
}

void FreeValueBytes(CEntryValue* v)
{
    if (v->length <= CEntryValue::kInlineBytes)
        return;
    if (v->spare & CEntryValue::kPooled)
        CEntryPool::FreePiece(v->heap);
    else
        delete[] v->heap;
    v->spare &= uint16_t(~CEntryValue::kPooled);
}

int GetEntryValueLength(int id, const void* value)
{
    if (id < 1 || id > kMaxEntryField)
        return 0;
    int fixed = GetEntryFieldFixedLength(id);
    if (fixed)
        return fixed;
    if (!value)
        return 0;
    if (id == kFieldCommentLanguage)
        return int(strlen(static_cast<const char*>(value))) + 1;
    if (GetEntryFieldType(id) != kFieldText)
        return 0;
    return (WStrLen(static_cast<const char16_t*>(value)) + 1) * 2;
}

void CEntryData::SetFirstBlockHint(int fields)
{
    t_firstBlockNodes = fields <= 0 ? 0 : (fields < kEntryFieldSlots ? fields : kEntryFieldSlots - 1);
}

CLock& CEntryData::GetLock() const
{
    return g_storeLocks[(reinterpret_cast<uintptr_t>(this) >> 6) % kStoreLockStripes].lock;
}

void* CEntryData::operator new(size_t bytes) { return CEntryPool::New(bytes); }

void CEntryData::operator delete(void* store) { CEntryPool::Delete(store); }

std::atomic<uint64_t> CEntryData::s_anyChange{1};

CEntryData::CEntryData() : m_stamp(NextStoreSerial() << 32) {}

CEntryData::~CEntryData()
{
    GetLock().Lock();
    Block* b = FirstBlock();
    while (b) {
        for (CEntryValue& v : b->Nodes())
            if (v.id)
                FreeValueBytes(&v);
        Block* next = b->next;
        const bool pooled = b->pooled;
        b->~Block();
        if (pooled)
            CEntryPool::FreePiece(b);
        else
            ::operator delete(b);
        b = next;
    }
    m_blocks.store(nullptr, std::memory_order_relaxed);
    GetLock().Unlock();
}

CEntryValue* CEntryData::Find(int id)
{
    // Past the last present field there is nothing to find.
    int present = 0;
    for (Block* b = FirstBlock(); b && present < m_count; b = b->next)
        for (CEntryValue& v : b->Nodes()) {
            if (v.id == id)
                return &v;
            if (v.id != 0 && ++present == m_count)
                return nullptr;
        }
    return nullptr;
}

// The present node with the smallest id above `id`.
CEntryValue* CEntryData::FindAfter(int id)
{
    CEntryValue* best = nullptr;
    for (Block* b = FirstBlock(); b; b = b->next)
        for (CEntryValue& v : b->Nodes())
            if (v.id > id && (!best || v.id < best->id))
                best = &v;
    return best;
}

CEntryValue* CEntryData::AllocateNode(int id)
{
    Block* last = nullptr;
    for (Block* b = FirstBlock(); b; b = b->next) {
        for (CEntryValue& v : b->Nodes())
            if (v.id == 0) {
                v.id = uint16_t(id);
                v.length = 0;
                return &v;
            }
        last = b;
    }
    int count = Block::kNodes;
    if (!last && t_firstBlockNodes > 0) {
        count = t_firstBlockNodes;
        t_firstBlockNodes = 0;
    }
    const size_t bytes = Block::Bytes(count);
    void* memory = CEntryPool::AllocateScoped(bytes);
    const bool pooled = memory != nullptr;
    if (!memory)
        memory = ::operator new(bytes);
    memset(memory, 0, bytes);
    Block* block = new (memory) Block();
    block->count = uint16_t(count);
    block->pooled = pooled;
    if (last)
        last->next = block;
    else
        m_blocks.store(block, std::memory_order_relaxed);
    block->Nodes()[0].id = uint16_t(id);
    return &block->Nodes()[0];
}

void CEntryData::RemoveLocked(int id)
{
    CEntryValue* v = Find(id);
    if (!v)
        return;
    FreeValueBytes(v);
    memset(v, 0, sizeof *v);
    --m_count;
    BumpStamp();
}

CEntryValue* CEntryData::StoreLocked(int id, const void* source, int length)
{
    if (!source) {
        RemoveLocked(id);
        return nullptr;
    }
    BumpStamp();
    int type = GetEntryFieldType(id);
    if (length < 0)
        length = 0;
    // A text always keeps room for its terminator.
    if (type == kFieldText && length < 2)
        length = 2;
    if (type == kFieldShortText && length < 1)
        length = 1;
    CEntryValue* v = TakeNode(id);
    v->length = uint32_t(length);
    memset(v->inlined, 0, sizeof v->inlined);
    uint8_t* data = v->inlined;
    if (v->length > CEntryValue::kInlineBytes) {
        v->heap = AllocateValueBytes(v);
        data = v->heap;
    }
    const uint8_t* src = static_cast<const uint8_t*>(source);
    if (type == kFieldText) {
        // Copy up to the last whole unit and force it to zero (an odd trailing byte is zeroed too).
        uint32_t units = v->length / 2;
        memcpy(data, src, (units - 1) * 2);
        data[(units - 1) * 2] = 0;
        data[(units - 1) * 2 + 1] = 0;
        if (v->length % 2)
            data[v->length - 1] = 0;
    } else if (type == kFieldShortText) {
        memcpy(data, src, v->length - 1);
        data[v->length - 1] = 0;
    } else {
        memcpy(data, src, v->length);
    }
    return v;
}

CEntryValue* CEntryData::TakeNode(int id)
{
    // One walk finds the field's node, or else the first free one (as AllocateNode would take it).
    // It ends once every present field has been passed and a free node is known: the field is not
    // among the nodes after that.
    CEntryValue* v = nullptr;
    CEntryValue* unused = nullptr;
    int present = 0;
    for (Block* b = FirstBlock(); b && !v && (present < m_count || !unused); b = b->next)
        for (CEntryValue& node : b->Nodes()) {
            if (node.id == id) {
                v = &node;
                break;
            }
            if (node.id != 0)
                ++present;
            else if (!unused)
                unused = &node;
            if (present == m_count && unused)
                break;
        }
    if (!v) {
        if (unused) {
            unused->id = uint16_t(id);
            unused->length = 0;
            v = unused;
        } else {
            v = AllocateNode(id);
        }
        ++m_count;
    } else {
        FreeValueBytes(v);
    }
    return v;
}

const char16_t* CEntryData::FillTextTail(int id, int from, int offset)
{
    if (id < 1 || id > kMaxEntryField || id == from || GetEntryFieldType(id) != kFieldText)
        return nullptr;
    const CEntryValue* source =
        from >= 1 && from <= kMaxEntryField && GetEntryFieldType(from) == kFieldText ? Find(from) : nullptr;
    const uint32_t units = source ? source->length / 2 : 0;
    if (offset < 0 || uint32_t(offset) >= units) {
        StoreLocked(id, nullptr, 0);
        return nullptr;
    }
    const char16_t* text = reinterpret_cast<const char16_t*>(source->Data()) + offset;
    uint32_t length = 0;  // up to the text's first zero unit
    while (text[length])
        ++length;
    const uint32_t bytes = (length + 1) * 2;
    if (!(source->spare & CEntryValue::kPooled) || bytes <= CEntryValue::kInlineBytes ||
        uint32_t(offset) + length + 1 != units || source->length % 2) {
        CEntryValue* v = StoreLocked(id, text, int(bytes));  // a copy (nodes never move: `text` stays)
        return reinterpret_cast<const char16_t*>(v->Data());
    }
    BumpStamp();
    CEntryValue* v = TakeNode(id);
    v->length = bytes;
    v->heap = source->heap + size_t(offset) * 2;
    v->spare |= CEntryValue::kPooled;
    CEntryPool::HoldPiece(v->heap);
    return reinterpret_cast<const char16_t*>(v->heap);
}

void CEntryData::FillValue(int id, const void* source, int length)
{
    if (id >= 1 && id <= kMaxEntryField)
        StoreLocked(id, source, length);
}

const void* CEntryData::PeekValue(int id, int* length)
{
    const CEntryValue* v = id >= 1 && id <= kMaxEntryField ? Find(id) : nullptr;
    *length = v ? int(v->length) : 0;
    return v ? v->Data() : nullptr;
}

char16_t* CEntryData::FillText(int id, const char16_t* text, int units)
{
    if (id < 1 || id > kMaxEntryField || GetEntryFieldType(id) != kFieldText)
        return nullptr;
    if (units < 0)
        units = 0;
    CEntryValue* v = StoreLocked(id, text, (units + 1) * 2);
    return v ? reinterpret_cast<char16_t*>(v->Data()) : nullptr;
}

bool CEntryData::SetValue(int id, const void* source)
{
    if (id < 1 || id > kMaxEntryField)
        return false;
    if (!source)
        return SetValueWithLength(id, nullptr, 0);
    int length = GetEntryValueLength(id, source);
    if (length == 0)
        return false;
    return SetValueWithLength(id, source, length);
}

bool CEntryData::SetValueWithLength(int id, const void* source, int length)
{
    if (id < 1 || id > kMaxEntryField)
        return false;
    if (!GetLock().Lock())
        return false;
    StoreLocked(id, source, length);
    GetLock().Unlock();
    return true;
}

const void* CEntryData::GetValue(int id)
{
    if (id < 1 || id > kMaxEntryField || !GetLock().Lock())
        return nullptr;
    CEntryValue* v = Find(id);
    const void* data = v ? v->Data() : nullptr;
    GetLock().Unlock();
    return data;
}

void CEntryData::GetValues(const int* ids, int count, const void** values)
{
    if (count <= 0)
        return;
    if (!GetLock().Lock()) {
        std::fill(values, values + count, nullptr);
        return;
    }
    // Many ids are read in one pass over the stored fields rather than one search each.
    int8_t at[kMaxEntryField + 1];
    bool once = count > 2 && count <= 64;
    if (once) {
        std::fill(std::begin(at), std::end(at), int8_t(-1));
        for (int i = 0; i < count && once; ++i) {
            values[i] = nullptr;
            if (ids[i] >= 1 && ids[i] <= kMaxEntryField) {
                once = at[ids[i]] < 0;
                at[ids[i]] = int8_t(i);
            }
        }
    }
    if (once) {
        int present = 0;
        for (Block* b = FirstBlock(); b && present < m_count; b = b->next)
            for (CEntryValue& v : b->Nodes()) {
                if (v.id == 0)
                    continue;
                if (v.id <= kMaxEntryField && at[v.id] >= 0 && !values[at[v.id]])
                    values[at[v.id]] = v.Data();  // the first node of an id, as Find answers
                if (++present == m_count)
                    break;
            }
    } else {
        for (int i = 0; i < count; ++i) {
            const CEntryValue* v = ids[i] >= 1 && ids[i] <= kMaxEntryField ? Find(ids[i]) : nullptr;
            values[i] = v ? v->Data() : nullptr;
        }
    }
    GetLock().Unlock();
}

bool CEntryData::HasValue(int id) { return GetValue(id) != nullptr; }

bool CEntryData::CopyPrefix(int id, void* destination, int capacity)
{
    if (id < 1 || id > kMaxEntryField || !GetLock().Lock())
        return false;
    const CEntryValue* v = Find(id);
    if (v && capacity > 0)
        memcpy(destination, v->Data(), std::min<size_t>(size_t(capacity), v->length));
    GetLock().Unlock();
    return v != nullptr;
}

namespace {

// The units of a stored text up to its first zero unit.
size_t TextUnits(const CEntryValue& value)
{
    const auto* text = reinterpret_cast<const char16_t*>(value.Data());
    size_t units = 0;
    while (units < value.length / 2 && text[units])
        ++units;
    return units;
}

}  // namespace

bool CEntryData::CopyText(int id, std::u16string* out)
{
    out->clear();
    if (id < 1 || id > kMaxEntryField || GetEntryFieldType(id) != kFieldText || !GetLock().Lock())
        return false;
    const CEntryValue* v = Find(id);
    if (v)
        out->assign(reinterpret_cast<const char16_t*>(v->Data()), TextUnits(*v));
    GetLock().Unlock();
    return v != nullptr;
}

void CEntryData::PrefetchNodes() const
{
    if (const Block* b = FirstBlock()) {
        __builtin_prefetch(b);
        __builtin_prefetch(reinterpret_cast<const char*>(b) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(b) + 128);
    }
}

void CEntryData::AppendTexts(const int* ids, int count, std::u16string* out, const int* at, int* offsets, int* lengths)
{
    if (count <= 0 || !GetLock().Lock())
        return;
    // The texts are fetched together before they are copied one by one.
    const CEntryValue* found[64];
    count = std::min(count, 64);
    for (int k = 0; k < count; ++k) {
        const int id = ids[k];
        found[k] = id >= 1 && id <= kMaxEntryField && GetEntryFieldType(id) == kFieldText ? Find(id) : nullptr;
        if (found[k])
            __builtin_prefetch(found[k]->Data());
    }
    for (int k = 0; k < count; ++k) {
        const CEntryValue* v = found[k];
        if (!v)
            continue;
        const size_t units = TextUnits(*v);
        offsets[at[k]] = int(out->size());
        lengths[at[k]] = int(units);
        out->append(reinterpret_cast<const char16_t*>(v->Data()), units);
    }
    GetLock().Unlock();
}

void CEntryData::NoteChange()
{
    GetLock().Lock();
    BumpStamp();
    GetLock().Unlock();
}

bool CEntryData::CopyValue(int id, void* destination, int* count)
{
    if (!count || id < 1 || id > kMaxEntryField || !GetLock().Lock())
        return false;
    bool ok = false;
    if (CEntryValue* v = Find(id)) {
        if (!destination) {
            *count = int(v->length);
            ok = true;
        } else {
            int n = *count < int(v->length) ? *count : int(v->length);
            if (n > 0)
                memcpy(destination, v->Data(), size_t(n));
            *count = n > 0 ? n : 0;
            ok = n >= 1;
        }
    }
    GetLock().Unlock();
    return ok;
}

bool CEntryData::FormatText(int id, char16_t* destination, int* capacity)
{
    if (!capacity || id < 1 || id > kMaxEntryField)
        return false;
    int type = GetEntryFieldType(id);
    if (type == kFieldFlag || type == kFieldShortText || type == kFieldNone)
        return false;
    if (!GetLock().Lock())
        return false;
    CEntryValue* v = Find(id);
    if (!v) {
        GetLock().Unlock();
        return false;
    }
    if (type == kFieldText) {
        int units = int(v->length / 2);
        if (!destination) {
            *capacity = units;
        } else if (*capacity > 0) {
            int n = units < *capacity ? units : *capacity;
            memcpy(destination, v->Data(), size_t(n) * 2);
            destination[n - 1] = 0;
        }
        GetLock().Unlock();
        return true;
    }
    // Numbers: copy the value out first, so formatting runs without surprises from short values.
    uint8_t raw[8] = {};
    const int length = int(v->length);
    memcpy(raw, v->Data(), v->length < 8 ? v->length : 8);
    GetLock().Unlock();

    char16_t text[kNumberTextUnits];
    FormatEntryNumber(id, raw, length, text, kNumberTextUnits);
    int units = WStrLen(text) + 1;
    if (!destination) {
        *capacity = units;
    } else if (*capacity > 0) {
        int n = units < *capacity ? units : *capacity;
        memcpy(destination, text, size_t(n) * 2);
        destination[n - 1] = 0;
    }
    return true;
}

bool FormatEntryNumber(int id, const void* value, int length, char16_t* text, int capacity)
{
    text[0] = 0;
    const int type = GetEntryFieldType(id);
    if (type == kFieldText || type == kFieldFlag || type == kFieldShortText || type == kFieldNone || !value)
        return false;
    uint8_t raw[8] = {};
    memcpy(raw, value, size_t(length < 8 ? (length > 0 ? length : 0) : 8));
    int32_t i32;
    memcpy(&i32, raw, 4);
    switch (type) {
    case kFieldDecimal: {
        double d;
        memcpy(&d, raw, 8);
        WStrPrintf(text, capacity, u"%.2lf", d);
        break;
    }
    case kFieldPercent: {
        float f;
        memcpy(&f, raw, 4);
        WStrPrintf(text, capacity, u"%lf", double(f));
        break;
    }
    case kFieldDate:
        FormatClock(text, capacity, i32, true);
        break;
    case kFieldTime:
        FormatClock(text, capacity, i32, false);
        break;
    case kFieldDuration:
        WStrPrintf(text, capacity, u"%02d:%02d:%02d", i32 / 3600, i32 / 60 % 60, i32 % 60);
        break;
    default:
        WStrPrintf(text, capacity, u"%d", i32);
        break;
    }
    return true;
}

bool CEntryData::ParseText(int id, const char16_t* text)
{
    if (id < 1 || id > kMaxEntryField)
        return false;
    switch (id) {
    case 18:
    case 25:
    case 28:
    case 29:
    case 30:
    case 33:
    case 39:
    case 42:
    case 43:
    case 44:
    case 45:
    case 50:
    case 52:
    case 53:
    case 54:
    case 56:
    case 59:
    case 60:
        return false;
    default:
        break;
    }
    int type = GetEntryFieldType(id);
    if (type == kFieldInteger) {
        int32_t v = WStrToInt(text);
        return SetValueWithLength(id, &v, 4);
    }
    if (type == kFieldDecimal) {
        double v = WStrToDouble(text);
        return SetValueWithLength(id, &v, 8);
    }
    if (type == kFieldPercent) {
        float v = float(WStrToDouble(text));
        return SetValueWithLength(id, &v, 4);
    }
    return SetValue(id, text);
}

bool CEntryData::Serialize(uint8_t* buffer, int* size, bool bigEndian)
{
    if (!size || !GetLock().Lock())
        return false;
    if (m_count == 0) {
        GetLock().Unlock();
        return false;
    }
    uint32_t total = 0;
    for (CEntryValue* v = FindAfter(0); v; v = FindAfter(v->id)) {
        uint32_t n = WrittenLength(*v);
        if (n != 0)
            total += 8 + n;
    }
    // The entry may have grown since the caller measured it: a buffer that no longer holds the
    // record gets nothing, and the caller learns the size it needs now.
    if (buffer && total > uint32_t(*size > 0 ? *size : 0)) {
        GetLock().Unlock();
        *size = int(total);
        return false;
    }
    if (buffer) {
        uint8_t* p = buffer;
        for (CEntryValue* v = FindAfter(0); v; v = FindAfter(v->id)) {
            uint32_t n = WrittenLength(*v);
            if (n == 0)
                continue;
            WriteU32(p, v->id, bigEndian);
            WriteU32(p + 4, n, bigEndian);
            CopyUnits(p + 8, v->Data(), n, SwapUnit(v->id), bigEndian);
            p += 8 + n;
        }
    }
    GetLock().Unlock();
    *size = int(total);
    return true;
}

bool CEntryData::Deserialize(const uint8_t* bytes, int count, bool bigEndian)
{
    if (!bytes || count <= 0)
        return false;
    uint32_t at = 0;
    uint32_t end = uint32_t(count);
    uint8_t small[CEntryValue::kInlineBytes];
    if (!GetLock().Lock())
        return false;
    while (end - at > 8) {
        uint32_t id = ReadU32(bytes + at, bigEndian);
        uint32_t length = ReadU32(bytes + at + 4, bigEndian);
        uint32_t left = end - at - 8;
        if (length > left)
            break;  // the record claims more bytes than remain: the rest cannot be trusted
        int unit = SwapUnit(id <= uint32_t(kMaxEntryField) ? int(id) : 0);
        if (length != 0 && length >= uint32_t(unit) && id >= 1 && id <= uint32_t(kMaxEntryField)) {
            const uint8_t* payload = bytes + at + 8;
            if (bigEndian && unit > 1) {
                uint8_t* native = length <= sizeof small ? small : new uint8_t[length];
                CopyUnits(native, payload, length, unit, true);
                StoreLocked(int(id), native, int(length));
                if (native != small)
                    delete[] native;
            } else {
                StoreLocked(int(id), payload, int(length));
            }
        }
        at += 8 + length;
    }
    GetLock().Unlock();
    return true;
}

const CEntryValue* CEntryData::First()
{
    if (!GetLock().Lock())
        return nullptr;
    CEntryValue* v = FindAfter(0);
    m_cursor = v ? v->id : 0;
    GetLock().Unlock();
    return v;
}

const CEntryValue* CEntryData::Next()
{
    if (!GetLock().Lock())
        return nullptr;
    CEntryValue* v = m_cursor ? FindAfter(m_cursor) : nullptr;
    if (v)
        m_cursor = v->id;
    GetLock().Unlock();
    return v;
}

const CEntryValue* CEntryData::Last()
{
    if (!GetLock().Lock())
        return nullptr;
    CEntryValue* best = nullptr;
    for (Block* b = FirstBlock(); b; b = b->next)
        for (CEntryValue& v : b->Nodes())
            if (v.id && (!best || v.id > best->id))
                best = &v;
    m_cursor = best ? best->id : 0;
    GetLock().Unlock();
    return best;
}

int CEntryData::GetCount()
{
    GetLock().Lock();
    int n = m_count;
    GetLock().Unlock();
    return n;
}

CEntrySnapshot::CEntrySnapshot()
{
    for (int i = 0; i < kEntryFieldSlots; ++i)
        m_length[i] = -1;
}

const void* CEntrySnapshot::Get(int id, int* length) const
{
    if (id < 1 || id > kMaxEntryField || m_length[id] < 0) {
        *length = 0;
        return nullptr;
    }
    *length = m_length[id];
    return m_units.data() + m_offset[id];
}

bool CEntrySnapshot::FormatText(int id, std::u16string* out) const
{
    out->clear();
    int length = 0;
    const void* value = Get(id, &length);
    if (!value)
        return false;
    if (GetEntryFieldType(id) == kFieldText) {
        const char16_t* text = static_cast<const char16_t*>(value);
        size_t units = 0;
        while (units < size_t(length) / 2 && text[units])
            ++units;
        out->assign(text, units);
        return true;
    }
    char16_t text[kNumberTextUnits];
    if (!FormatEntryNumber(id, value, length, text, kNumberTextUnits))
        return false;
    out->assign(text);
    return true;
}

bool CEntryData::TakeSnapshot(CEntrySnapshot* snapshot)
{
    for (int i = 0; i < kEntryFieldSlots; ++i)
        snapshot->m_length[i] = -1;
    if (!GetLock().Lock())
        return false;
    // The units of every value first: the buffer (kept from snapshot to snapshot, never shrunk)
    // grows at most once, and each value is copied once.
    size_t units = 0;
    for (Block* b = FirstBlock(); b; b = b->next)
        for (const CEntryValue& v : b->Nodes())
            if (v.id)
                units += (v.length + 1) / 2;
    if (snapshot->m_units.size() < units)
        snapshot->m_units.resize(units);
    char16_t* const out = snapshot->m_units.data();
    size_t at = 0;
    for (Block* b = FirstBlock(); b; b = b->next)
        for (const CEntryValue& v : b->Nodes()) {
            if (!v.id)
                continue;
            if (v.length % 2)
                out[at + v.length / 2] = 0;  // the odd byte's unit ends in a zero byte
            memcpy(out + at, v.Data(), v.length);
            snapshot->m_offset[v.id] = uint32_t(at);
            snapshot->m_length[v.id] = int32_t(v.length);
            at += (v.length + 1) / 2;
        }
    GetLock().Unlock();
    return true;
}

void CEntryData::Clear()
{
    GetLock().Lock();
    for (Block* b = FirstBlock(); b; b = b->next)
        for (CEntryValue& v : b->Nodes())
            if (v.id) {
                FreeValueBytes(&v);
                memset(&v, 0, sizeof v);
            }
    m_count = 0;
    BumpStamp();
    GetLock().Unlock();
}
