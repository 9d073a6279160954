#pragma once
// Where the MPEG decoder's bytes come from: a file or a block of memory, read forwards with seeks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes at the current position. Returns: the bytes read (short at the end).
    virtual size_t Read(void* into, size_t count) = 0;
    // Moves to an absolute offset. Returns: false when the offset is outside the source.
    virtual bool Seek(int64_t offset) = 0;
    virtual int64_t Tell() const = 0;
};

// Reads a copy of, or a view on, bytes in memory.
class MemoryByteSource : public ByteSource {
public:
    // The bytes must outlive the source.
    MemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t Read(void* into, size_t count) override;
    bool Seek(int64_t offset) override;
    int64_t Tell() const override { return static_cast<int64_t>(m_position); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Reads a file through stdio ("rb").
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const char* path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    bool IsOpen() const { return m_file != nullptr; }
    size_t Read(void* into, size_t count) override;
    bool Seek(int64_t offset) override;
    int64_t Tell() const override;

private:
    FILE* m_file = nullptr;
};
