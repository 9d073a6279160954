/*
 * Turns libxml2's node-by-node parser into a short series of events that the caller pulls with
 * Next(). Next() leaves the name, text, depth and empty flag of the node it stopped at in members,
 * where they stay until a later event of their kind overwrites them. m_last holds the latest
 * event: it keeps an end or error in force and tells the two element helpers where they start.
 * Both helpers are loops over Next(), so they move the same position the caller reads from and
 * belong straight after a start element.
 */
#include "platform/xml_pull_reader.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

namespace platform {

namespace {

// No network, no DTD loading, no entity substitution, no messages on stderr.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE;

xmlTextReaderPtr Reader(void* reader) { return static_cast<xmlTextReaderPtr>(reader); }

// Replaces libxml2's default handler, which prints to stderr.
void IgnoreErrors(void*, const char*, ...) {}

}  // namespace

XmlPullReader::XmlPullReader(int maxDepth) : m_maxDepth(maxDepth) {}

XmlPullReader::~XmlPullReader()
{
    if (m_reader)
        xmlFreeTextReader(Reader(m_reader));
}

bool XmlPullReader::OpenFile(const std::string& path)
{
    xmlSetGenericErrorFunc(nullptr, &IgnoreErrors);
    m_reader = xmlReaderForFile(path.c_str(), nullptr, kOptions);
    if (!m_reader)
        m_error = "cannot open " + path;
    return m_reader != nullptr;
}

bool XmlPullReader::OpenMemory(const char* bytes, size_t size)
{
    xmlSetGenericErrorFunc(nullptr, &IgnoreErrors);
    m_reader = xmlReaderForMemory(bytes, int(size), nullptr, nullptr, kOptions);
    if (!m_reader)
        m_error = "cannot read the document";
    return m_reader != nullptr;
}

XmlPullReader::Event XmlPullReader::Next()
{
    if (m_last == kEnd || m_last == kError)
        return m_last;
    if (!m_reader) {
        m_error = "no document";
        return m_last = kError;
    }
    for (;;) {
        int status = xmlTextReaderRead(Reader(m_reader));
        if (status == 0)
            return m_last = kEnd;
        if (status < 0) {
            const xmlError* error = xmlGetLastError();
            m_error = error && error->message ? error->message : "the document is not well-formed";
            // libxml2 ends its messages with a line break, which would spoil a one-line error
            // text.
            while (!m_error.empty() && m_error.back() == '\n')
                m_error.pop_back();
            return m_last = kError;
        }
        int type = xmlTextReaderNodeType(Reader(m_reader));
        m_depth = xmlTextReaderDepth(Reader(m_reader));
        // Text lies one level below its element. With the limit 64 an element at depth 64 passes,
        // but text inside it has depth 65 and ends the reading.
        if (m_depth > m_maxDepth) {
            m_error = "elements nested too deep";
            return m_last = kError;
        }
        switch (type) {
        case XML_READER_TYPE_ELEMENT: {
            const xmlChar* name = xmlTextReaderConstName(Reader(m_reader));
            m_name = name ? reinterpret_cast<const char*>(name) : "";
            // libxml2 reports no end element for <a/>, though it does for <a></a>. Code that waits
            // for the end must test this flag first or it would run on into the parent.
            m_empty = xmlTextReaderIsEmptyElement(Reader(m_reader)) == 1;
            return m_last = kStartElement;
        }
        case XML_READER_TYPE_END_ELEMENT: {
            const xmlChar* name = xmlTextReaderConstName(Reader(m_reader));
            m_name = name ? reinterpret_cast<const char*>(name) : "";
            return m_last = kEndElement;
        }
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            const xmlChar* value = xmlTextReaderConstValue(Reader(m_reader));
            m_text = value ? reinterpret_cast<const char*>(value) : "";
            return m_last = kText;
        }
        default:
            break;  // comments, processing instructions, the document type, plain white space
        }
    }
}

bool XmlPullReader::ReadElementText(std::string* text)
{
    text->clear();
    if (m_last == kStartElement && m_empty)
        return true;
    for (;;) {
        switch (Next()) {
        // Text can arrive in pieces, as when a comment splits it: a<!--x-->b gives two events and
        // the result "ab".
        case kText:
            *text += m_text;
            break;
        case kEndElement:
            return true;
        default:
            return false;
        }
    }
}

// Counts the open elements until the starting one is closed. For <a><b/><c>x</c></a>, started at
// a, the count goes 1, stays 1 at b, 2 at c, 1 and then 0. After an event other than a start
// element nothing is read.
bool XmlPullReader::SkipElement()
{
    if (m_last != kStartElement || m_empty)
        return m_last != kError;
    int open = 1;
    while (open > 0) {
        switch (Next()) {
        case kStartElement:
            if (!m_empty)
                ++open;
            break;
        case kEndElement:
            --open;
            break;
        case kText:
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace platform
