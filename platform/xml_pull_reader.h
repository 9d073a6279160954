#pragma once
// A streaming XML reader (libxml2's text reader): the document is read node by node and never built
// whole in memory, so a library file of hundreds of megabytes costs little. It never touches the
// network, never loads an external DTD or entity and expands no entity beyond the predefined ones and
// character references. Elements nested deeper than the limit end the reading with an error.
// Thread: one reader per thread.

#include <string>

namespace platform {

class XmlPullReader {
public:
    enum Event {
        kStartElement,  // Name(); IsEmptyElement() for <a/>
        kEndElement,    // Name()
        kText,          // Text(): text or CDATA, entities decoded
        kEnd,           // the document ended well-formed
        kError,         // not well-formed, too deep, or unreadable: Error() says why
    };

    explicit XmlPullReader(int maxDepth = 64);
    ~XmlPullReader();
    XmlPullReader(const XmlPullReader&) = delete;
    XmlPullReader& operator=(const XmlPullReader&) = delete;

    // Returns: false when the file cannot be opened (Error() says why).
    bool OpenFile(const std::string& path);
    // Reads from memory; the bytes must outlive the reader.
    bool OpenMemory(const char* bytes, size_t size);

    // The next event; after kEnd or kError every call returns the same.
    Event Next();
    const std::string& Name() const { return m_name; }
    const std::string& Text() const { return m_text; }
    bool IsEmptyElement() const { return m_empty; }
    // The depth of the current element (the root is 0).
    int Depth() const { return m_depth; }
    const std::string& Error() const { return m_error; }

    // Reads the text content of the element just started, up to its end element. Returns: false when
    // it holds an element or the document breaks off.
    bool ReadElementText(std::string* text);
    // Skips the rest of the element just started. Returns: false on an error.
    bool SkipElement();

private:
    void* m_reader = nullptr;  // xmlTextReaderPtr
    int m_maxDepth;
    Event m_last = kStartElement;
    std::string m_name;
    std::string m_text;
    std::string m_error;
    bool m_empty = false;
    int m_depth = 0;
};

}  // namespace platform
