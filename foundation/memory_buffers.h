#pragma once
// Small in-memory byte streams: a reader over an owned copy of some bytes and a growing writer.
// Thread: one thread per object.

#include <cstdint>

class AbstractReader {
public:
    virtual ~AbstractReader() = default;
    // Returns: the next byte (0..255) and advances, 0 at the end.
    virtual int ReadByte() = 0;
    // Returns: the next byte without advancing, 0 at the end.
    virtual int PeekByte() = 0;
    virtual int Size() = 0;
    virtual int Position() = 0;
    // Moves the cursor; a position outside the bytes reads as the end.
    virtual void Seek(int position) = 0;
    virtual bool HasMore() = 0;
    virtual int Length() = 0;
};

class BufferReader : public AbstractReader {
public:
    BufferReader(const uint8_t* bytes, int count);
    ~BufferReader() override;
    BufferReader(const BufferReader&) = delete;
    BufferReader& operator=(const BufferReader&) = delete;

    int ReadByte() override;
    int PeekByte() override;
    int Size() override { return m_count; }
    int Position() override { return m_cursor; }
    void Seek(int position) override { m_cursor = position; }
    bool HasMore() override { return m_cursor >= 0 && m_cursor < m_count; }
    int Length() override { return m_count; }

private:
    uint8_t* m_bytes;
    int m_count;
    int m_cursor = 0;
};

class AbstractWriter {
public:
    virtual ~AbstractWriter() = default;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool Write(const uint8_t* bytes, int count) = 0;
};

class BufferWriter : public AbstractWriter {
public:
    BufferWriter() = default;
    ~BufferWriter() override;
    BufferWriter(const BufferWriter&) = delete;
    BufferWriter& operator=(const BufferWriter&) = delete;

    bool Open() override { return true; }
    bool Close() override { return true; }
    // Grows to (count + capacity) x 2 + 2 when the bytes do not fit. Returns: true.
    bool Write(const uint8_t* bytes, int count) override;
    const uint8_t* GetData() const { return m_data; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }

private:
    uint8_t* m_data = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};
