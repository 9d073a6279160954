#pragma once
// Byte-level file access for the tag readers and writers: a handle over a stdio stream, a reader over
// a handle, and a reader limited to a byte window of the file. Readers laid over one stream share its
// position; a bounded reader keeps its own window position beside it and reads from wherever the
// stream stands, so its owner re-synchronises it (UpdatePosition or a seek) after another reader
// moved the stream. Offsets and sizes are signed 32-bit: files of 2 GB and more are not supported.
// Thread: one thread at a time per stream and every reader over it. Nothing here locks.

#include <cstdint>
#include <cstdio>

namespace Vorlan {

class CFileHandle {
public:
    // Opens `path` (UTF-8) with the stdio `mode` and owns the stream. On failure the error flag is
    // set and the size stays 0.
    CFileHandle(const char* path, const char* mode);
    // Over an open stream, not owned. A null stream gives size -1 and the error flag set.
    explicit CFileHandle(FILE* stream);
    virtual ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // Returns: bytes read; 0 without touching the error flag for no stream, no buffer or count 0;
    // otherwise the error flag is set exactly when nothing was read.
    int Read(void* buffer, int count);
    // Origins 0 start, 1 current, 2 end. Returns: 0 on success (-1 without a stream).
    int Seek(int offset, int origin);
    // Returns: the position, or -1.
    int Tell();
    // Reads one byte and pushes it back. Returns: true when no byte could be read.
    bool IsEOF();
    // Returns: 0..255, or -1; the error flag is left alone.
    int ReadByte();
    bool HasError() const;
    FILE* GetFile() const { return m_stream; }
    // The length measured at construction (-1 when it could not be measured).
    int GetSize() const { return m_size; }

private:
    void MeasureSize();

    bool m_error = false;
    FILE* m_stream = nullptr;
    bool m_ownsStream = false;
    int m_size = 0;
};

class CFileReader {
public:
    // An owning handle over `path` opened with `mode` (both UTF-8).
    CFileReader(const char* path, const char* mode);
    // Shares the other reader's stream and position (non-owning).
    explicit CFileReader(CFileReader* other);
    // Over an open stream (non-owning).
    explicit CFileReader(FILE* stream);
    virtual ~CFileReader();
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    virtual int Read(void* buffer, int count);
    // Returns: 0 on success.
    virtual int Seek(int offset, int origin);
    virtual int Tell();
    virtual bool IsEOF();
    virtual int ReadByte();
    // The virtual Seek with origin 0, 2 and 1. Returns: true when it succeeded.
    virtual bool SeekSet(int offset);
    virtual bool SeekEnd(int offset);
    virtual bool SeekCur(int offset);
    virtual int GetSize();

    bool HasError() const;
    FILE* GetFile() const;

protected:
    CFileHandle* m_handle;
};

class CBoundedFileReader : public CFileReader {
public:
    // Shares the other reader's stream with the window [start, end]; the stream does not move. When
    // the window cannot be reached, start, end and position stay -1.
    CBoundedFileReader(CFileReader* other, int start, int end);
    // Over an open stream (non-owning); start and end are taken unchecked.
    CBoundedFileReader(FILE* stream, int start, int end);
    // Owns the file; the window is the whole file, or start 0, end -1, position -1 when it failed.
    CBoundedFileReader(const char* path, const char* mode);
    ~CBoundedFileReader() override;

    // Reads from the stream's current position, at most up to the window end counted from the window
    // position. Returns: bytes read.
    int Read(void* buffer, int count) override;
    // Window rules: origin 0 from start (offset >= 0), 2 from end (offset <= 0), 1 from the window
    // position, always within [start, end]. Returns: 0 on success, -1 when refused (nothing moves).
    int Seek(int offset, int origin) override;
    int Tell() override { return m_position; }
    // Returns: position > end.
    bool IsEOF() override { return m_position > m_end; }
    int ReadByte() override;
    int GetSize() override { return m_end - m_start; }

    // Takes the stream's position as the window position when it lies within the window.
    void UpdatePosition();
    bool Rewind() { return Seek(0, 0) == 0; }
    bool SeekToEnd() { return Seek(0, 2) == 0; }
    int GetStart() const { return m_start; }
    int GetEnd() const { return m_end; }

private:
    int m_start = -1;
    int m_end = -1;
    int m_position = -1;
};

}  // namespace Vorlan
