/*
 * Carries requests from the program's UTF-16 text to the platform layer, which takes UTF-8, and
 * converts the answers back. Mounted volumes reach the database manager through one shared helper,
 * whether all are registered at start-up or a single one later. Apart from constant tables nothing
 * is kept here between calls, so the volume list is fetched anew for each registration request.
 */
#include "foundation/platform_services.h"

#include "foundation/foundation_hooks.h"
#include "foundation/wstr.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/volumes.h"

#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Copies the converted array into a string and frees it, so callers own nothing; a null conversion
// becomes an empty string.
std::string UTF8Of(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

// The mount point must not be empty, because its last character is read. The root is passed on
// with a closing slash: "/media/usb" becomes "/media/usb/", while "/" stays as it is. The mask
// keeps the low 31 bits of the device number, so the reference is never negative.
void Register(const platform::VolumeInfo& volume)
{
    std::string root = volume.mountPoint;
    if (root.back() != '/')
        root += '/';
    CWideString wideRoot(root.c_str());
    CWideString name(volume.name.c_str());
    // Device numbers stand in for volume reference numbers: stable while the volume is mounted.
    int reference = static_cast<int>(volume.deviceId & 0x7FFFFFFF);
    GetFoundationHooks().AddDrive(reference, wideRoot.GetString(), name.GetString(), false);
}

}  // namespace

bool SetClipboardText(const CWideString& text)
{
    platform::ClipboardBackend& clipboard = platform::GetClipboard();
    // Clearing comes first, and a failure there leaves the new text unput.
    if (!clipboard.Clear())
        return false;
    return clipboard.PutText(UTF8Of(text.GetString()));
}

CWideString GetClipboardText()
{
    std::string text;
    if (!platform::GetClipboard().GetText(&text))
        return CWideString();
    return CWideString(text.c_str());
}

void OpenPath(const char16_t* path)
{
    if (path)
        platform::OpenPathWithDefaultApp(UTF8Of(path));
}

void RevealPath(const char16_t* path)
{
    // The temporary string lives until the call returns, so its c_str() stays valid throughout.
    if (path)
        RevealInFinder(UTF8Of(path).c_str());
}

void RevealInFinder(const char* utf8Path)
{
    if (utf8Path)
        platform::RevealInFileManager(utf8Path);
}

bool OpenURL(const char* utf8URL) { return utf8URL && platform::OpenURLInBrowser(utf8URL); }

// Works on UTF-8 bytes, so one character can give several escapes: "a/é" becomes "a%2F%C3%A9". "%"
// is itself escaped to "%25", so text that is already escaped must not be passed again.
char16_t* EscapeURLText(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    if (!utf8)
        return nullptr;
    static const char kHex[] = "0123456789ABCDEF";
    // Kept as they are: letters, digits, the marks and the reserved characters other than "/".
    static const std::string kKept = "-_.!~*'()?&=+:;@$,";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(utf8); *p; ++p) {
        // Unsigned, so that c >> 4 stays within 0..15 for bytes of 0x80 and above.
        unsigned char c = *p;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    kKept.find(static_cast<char>(c)) != std::string::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    delete[] utf8;
    return UTF8ToWStr(out.c_str());
}

void RegisterMountedVolumes()
{
    for (const platform::VolumeInfo& volume : platform::ListVolumes())
        Register(volume);
}

int RegisterVolume(const char* mountPoint, bool allowStartupDrive)
{
    if (!mountPoint)
        return -35;
    std::string wanted = mountPoint;
    // Mount points are compared exactly, so closing slashes are dropped first; the size test keeps
    // "/" whole.
    while (wanted.size() > 1 && wanted.back() == '/')
        wanted.pop_back();
    for (const platform::VolumeInfo& volume : platform::ListVolumes()) {
        if (volume.mountPoint != wanted)
            continue;
        // A start-up drive that is not allowed also returns 0, so 0 does not prove that a drive
        // was added.
        if (volume.startup && !allowStartupDrive)
            return 0;
        Register(volume);
        return 0;
    }
    return -35;
}

bool EjectVolume(uint64_t volumeReference) { return platform::EjectVolume(volumeReference); }

bool GetVolumeSpace(const char16_t* path, int64_t* freeBytes, int64_t* totalBytes)
{
    // Local results keep the caller's outputs untouched on failure.
    uint64_t freeSpace = 0, total = 0;
    if (!path || !platform::GetVolumeSpace(UTF8Of(path), &freeSpace, &total))
        return false;
    if (freeBytes)
        *freeBytes = static_cast<int64_t>(freeSpace);
    if (totalBytes)
        *totalBytes = static_cast<int64_t>(total);
    return true;
}

int GetProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which also becomes 1.
    return count < 1 ? 1 : static_cast<int>(count);
}

char16_t* GetOSVersionText()
{
    char16_t* text = new char16_t[256];
    struct utsname name;
    std::string release = uname(&name) == 0 ? name.release : "unknown";
    std::string full = "Linux version:" + release;
    // At most 127 UTF-8 bytes give at most 127 units, which fit the 256-unit array with their
    // terminator.
    if (full.size() > 127)
        full.resize(127);
    UTF8ToWStrBuffer(full.c_str(), text, 256);
    return text;
}
