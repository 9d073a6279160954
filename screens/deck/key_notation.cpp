#include "screens/deck/key_notation.h"

#include <cstddef>

namespace {

bool g_camelot = true;

// Pitch classes from C; minor keys are named the way DJs read them off the wheel.
constexpr const char16_t* kMajorNames[12] = {u"C",  u"Db", u"D",  u"Eb", u"E",  u"F",
                                             u"F#", u"G",  u"Ab", u"A",  u"Bb", u"B"};
constexpr const char16_t* kMinorNames[12] = {u"Cm",  u"C#m", u"Dm",  u"Ebm", u"Em",  u"Fm",
                                             u"F#m", u"Gm",  u"G#m", u"Am",  u"Bbm", u"Bm"};

struct Key {
    int pitch = -1;  // 0 = C
    bool minor = false;
};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool SameIgnoringCase(const std::u16string& text, size_t from, const char16_t* word)
{
    size_t i = from;
    for (; *word; ++word, ++i)
        if (i >= text.size() || Lower(text[i]) != *word)
            return false;
    return i == text.size();
}

std::u16string Trimmed(const std::u16string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    return text.substr(first, last - first);
}

// "8A", "12B" (letters in either case).
Key ParseCamelot(const std::u16string& text)
{
    size_t i = 0;
    int number = 0;
    while (i < text.size() && i < 2 && text[i] >= u'0' && text[i] <= u'9')
        number = number * 10 + (text[i++] - u'0');
    if (i == 0 || i + 1 != text.size() || number < 1 || number > 12)
        return {};
    const char16_t letter = Lower(text[i]);
    if (letter != u'a' && letter != u'b')
        return {};
    // Neighbours on the wheel are a fifth (7 semitones) apart; 8B is C major, 8A is A minor.
    const bool minor = letter == u'a';
    const int pitch = ((minor ? 9 : 0) + (number - 8) * 7 % 12 + 24) % 12;
    return {pitch, minor};
}

// "A", "Am", "F#m", "Db minor", "Ebmaj", "C major", "G#min" (the flat and sharp signs too).
Key ParseMusical(const std::u16string& text)
{
    static constexpr int kLetterPitch[7] = {9, 11, 0, 2, 4, 5, 7};  // A to G
    if (text.empty())
        return {};
    const char16_t letter = Lower(text[0]);
    if (letter < u'a' || letter > u'g')
        return {};
    int pitch = kLetterPitch[letter - u'a'];
    size_t i = 1;
    if (i < text.size() && (text[i] == u'#' || text[i] == u'\u266F')) {
        ++pitch;
        ++i;
    } else if (i < text.size() && (text[i] == u'b' || text[i] == u'\u266D')) {
        --pitch;
        ++i;
    }
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool minor = false;
    if (i == text.size() || SameIgnoringCase(text, i, u"maj") || SameIgnoringCase(text, i, u"major"))
        minor = false;
    else if (text[i] == u'm' && i + 1 == text.size())
        minor = true;
    else if (SameIgnoringCase(text, i, u"min") || SameIgnoringCase(text, i, u"minor"))
        minor = true;
    else
        return {};
    return {(pitch + 12) % 12, minor};
}

}  // namespace

void SetCamelotKeyNotation(bool camelot) { g_camelot = camelot; }

bool IsCamelotKeyNotation() { return g_camelot; }

std::u16string KeyInNotation(const std::u16string& key, bool camelot)
{
    const std::u16string text = Trimmed(key);
    Key parsed = ParseCamelot(text);
    if (parsed.pitch < 0)
        parsed = ParseMusical(text);
    if (parsed.pitch < 0)
        return key;
    if (!camelot)
        return parsed.minor ? kMinorNames[parsed.pitch] : kMajorNames[parsed.pitch];
    // The inverse of the wheel above: 7 is its own inverse modulo 12.
    const int fifths = (parsed.pitch - (parsed.minor ? 9 : 0) + 12) * 7 % 12;
    const int number = (fifths + 7) % 12 + 1;
    return std::u16string(number >= 10 ? 1 : 0, u'1') + char16_t(u'0' + number % 10) + (parsed.minor ? u'A' : u'B');
}
