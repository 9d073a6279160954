/*
 * Reads and writes files of bracketed records, holding one record's items in memory at a time.
 * Reading fills the item list from the next complete record; searches and getters then share that
 * list's cursor, so a search changes what the getters return. Writing goes straight to the
 * temporary stream and leaves the items alone. Both directions use one stream, and a write takes
 * effect only through CloseWrite, since closing it any other way drops it.
 */
#include "foundation/record_manager.h"

#include "foundation/utf16_be_io.h"
#include "foundation/wstr.h"
#include "platform/file_ops.h"

#include <string>

namespace {

const char16_t kBeginRecord[] = u"[begin record]";
const char16_t kEndRecord[] = u"[end record]";

}  // namespace

CRecordManager::CRecordManager() = default;

CRecordManager::CRecordManager(const CWideString& path) : m_path(path) {}

CRecordManager::~CRecordManager()
{
    DeleteItems();
    Close();
}

namespace {

std::string ToUTF8Path(const CWideString& path)
{
    char* utf8 = path.ToUTF8();
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

}  // namespace

void CRecordManager::Close()
{
    if (m_stream) {
        fclose(m_stream);
        m_stream = nullptr;
    }
    if (m_writing) {  // a write that was not finished leaves the file as it was
        m_writing = false;
        WUnlink(TemporaryPath().GetString());
    }
}

void CRecordManager::SetPath(const CWideString& path)
{
    Close();
    m_path = path;
}

bool CRecordManager::OpenForRead()
{
    Close();
    m_damaged = false;
    m_stream = WFOpen(m_path.GetString(), u"rb");
    return m_stream != nullptr;
}

bool CRecordManager::OpenForWrite()
{
    Close();
    if (m_path.GetLength() == 0)
        return false;
    m_stream = WFOpen(TemporaryPath().GetString(), u"wb");
    m_writing = m_stream != nullptr;
    return m_writing;
}

void CRecordManager::CloseRead() { Close(); }

bool CRecordManager::CloseWrite()
{
    if (!m_stream || !m_writing)
        return false;
    bool ok = ferror(m_stream) == 0;
    // Each call stands before the test of ok, so the stream is closed even after a failed write or
    // sync. An error in any of them, such as fclose failing on the last buffered units, prevents
    // the rename.
    ok = platform::SyncStream(m_stream) && ok;
    ok = fclose(m_stream) == 0 && ok;
    m_stream = nullptr;
    m_writing = false;
    const CWideString temporary = TemporaryPath();
    if (!ok || WRename(temporary.GetString(), m_path.GetString()) != 0) {
        WUnlink(temporary.GetString());
        return false;
    }
    // The rename changes the folder's entries, so the folder is synced too for the new name to
    // outlast a power loss.
    platform::SyncParentFolder(ToUTF8Path(m_path));
    return true;
}

// Deleting through a void pointer would run no destructor, so each item is cast back to its type
// first.
void CRecordManager::DeleteItems()
{
    for (void* item = m_items.First(); item; item = m_items.Next())
        delete static_cast<CRecordItem*>(item);
    m_items.RemoveAll();
}

CRecordManager::LineResult CRecordManager::ReadLine(char16_t* line)
{
    char16_t* end = ReadLineUTF16BE(line, kLineCapacity, m_stream);
    if (!end)
        return LineResult::kEnd;
    if (end < line + kLineCapacity && *end == u'\n') {
        *end = 0;
        return LineResult::kLine;
    }
    // No line feed within the capacity: the rest of the line is dropped with it, so that it cannot
    // be read as a line of its own.
    for (;;) {
        char16_t unit = ReadUInt16BE(m_stream);
        // A zero unit counts as the end of the file, so a last line without its line feed is
        // neither returned nor marked as damage.
        if (unit == 0)
            return LineResult::kEnd;
        if (unit == u'\n')
            break;
    }
    m_damaged = true;
    return LineResult::kTooLong;
}

// Takes the first "[" and the first "]" after it, so a value may hold brackets. For "[a]b" open is
// 0 and close is 2: the name is 1 unit from index 1, the value 4 - 2 - 1 = 1 unit from index 3.
CRecordItem* CRecordManager::ParseItem(const char16_t* line)
{
    CWideString text(line);
    int open = text.FindChar(u'[');
    if (open < 0)
        return nullptr;
    int close = text.FindChar(u']', open + 1);
    if (close < 0)
        return nullptr;
    CWideString name = text.Mid(open + 1, close - open - 1);
    CWideString value = text.Mid(close + 1, text.GetLength() - close - 1);
    if (name.GetLength() == 0 || value.GetLength() == 0)
        return nullptr;
    return new CRecordItem(name, value);
}

bool CRecordManager::ReadRecord()
{
    DeleteItems();
    if (!m_stream)
        return false;
    char16_t line[kLineCapacity + 1];
    for (;;) {
        LineResult result = ReadLine(line);
        if (result == LineResult::kEnd)
            return false;
        if (result == LineResult::kLine && WStrCmp(line, kBeginRecord) == 0)
            break;
    }
    for (;;) {
        LineResult result = ReadLine(line);
        if (result == LineResult::kEnd) {
            // The items gathered so far are dropped, so a record cut off by the end of the file is
            // not taken for a whole one.
            DeleteItems();
            return false;
        }
        if (result == LineResult::kTooLong)
            continue;
        if (WStrCmp(line, kEndRecord) == 0)
            break;
        if (CRecordItem* item = ParseItem(line))
            m_items.AddTail(item);
    }
    m_items.First();
    return true;
}

bool CRecordManager::FindItem(const CWideString& name)
{
    for (void* item = m_items.First(); item; item = m_items.Next()) {
        if (static_cast<CRecordItem*>(item)->GetName() == name)
            return true;
    }
    return false;
}

// Starts after the current item, so FindItem followed by repeated calls here visits items of the
// same name in file order.
bool CRecordManager::FindNextItem(const CWideString& name)
{
    if (!m_items.Current())
        return false;
    for (void* item = m_items.Next(); item; item = m_items.Next()) {
        if (static_cast<CRecordItem*>(item)->GetName() == name)
            return true;
    }
    return false;
}

bool CRecordManager::FirstItem() { return m_items.First() != nullptr; }

bool CRecordManager::NextItem() { return m_items.Next() != nullptr; }

CWideString CRecordManager::GetName()
{
    auto* item = static_cast<CRecordItem*>(m_items.Current());
    return item ? item->GetName() : CWideString();
}

CWideString CRecordManager::GetValue()
{
    auto* item = static_cast<CRecordItem*>(m_items.Current());
    return item ? item->GetValue() : CWideString();
}

void CRecordManager::WriteBeginRecord()
{
    if (!m_stream)
        return;
    WriteUTF16BE(kBeginRecord, m_stream);
    WriteUInt16BE(u'\n', m_stream);
}

// The checks all come before the first unit is written, so a refused item leaves no partial line.
// With the three extra units, a 7-unit name leaves room for a value of 2037.
bool CRecordManager::WriteItem(const CWideString& name, const CWideString& value)
{
    // A value that is never empty also keeps an item named "end record" from reading as the end
    // line.
    if (!m_stream || name.GetLength() == 0 || value.GetLength() == 0)
        return false;
    // "[" + name + "]" + value + line feed must fit one line as the reader reads it.
    if (name.GetLength() + value.GetLength() + 3 > kLineCapacity)
        return false;
    // A "]" would end the name early: "a]b" with value "c" would read back as "a" and "b]c".
    if (name.FindChar(u']') >= 0 || name.FindChar(u'\n') >= 0 || value.FindChar(u'\n') >= 0)
        return false;
    WriteUInt16BE(u'[', m_stream);
    WriteUTF16BE(name.GetString(), m_stream);
    WriteUInt16BE(u']', m_stream);
    WriteUTF16BE(value.GetString(), m_stream);
    WriteUInt16BE(u'\n', m_stream);
    return true;
}

void CRecordManager::WriteEndRecord()
{
    if (!m_stream)
        return;
    WriteUTF16BE(kEndRecord, m_stream);
    WriteUInt16BE(u'\n', m_stream);
}
