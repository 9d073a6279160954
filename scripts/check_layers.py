#!/usr/bin/python3
"""The layer check: a source file includes only its own folder and the folders below it, and a header
names no class of a higher layer, not even by a forward declaration; a forward declaration names a
class that exists somewhere in the tree; a library's target names every library whose headers its sources
include (a link that only works because the executable happens to pull the library in rots as soon as a
benchmark or a fuzz target links the library alone); the render code of deck/, audio/ and effects/ (every
function there declared noexcept, which is how audio-thread functions are marked) takes no std:: mutex,
lock or condition variable. Prints every offence and exits 1 when there is one."""
import os
import re
import subprocess
import sys

# Lowest first; a folder may use itself and everything before it.
LAYERS = ["platform", "foundation", "bus", "metadata", "deck", "formats", "audio/graph", "effects", "audio",
          "library", "gui", "controls", "midi", "screens", "online", "app"]
RANK = {name: i for i, name in enumerate(LAYERS)}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FORWARD = re.compile(r'^\s*(?:class|struct)\s+([A-Za-z_]\w*)\s*;', re.M)
DEFINITION = re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?'
                        r'(?:\w+::)*([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{]*)?\{', re.M)
STAND_IN = re.compile(r'NUVIO_STAND_IN\(\s*(\w+)\s*\)')
# Types of the Debian libraries we call, forward-declared in our headers.
EXTERNAL = {"PaStreamCallbackTimeInfo", "TiXmlDocument", "TiXmlElement", "libusb_context", "libusb_device_handle",
            "sd_bus", "sd_bus_slot", "_PangoLayout", "SDL_Window"}
# Offences known when the check was written, each to be mended by moving the interface to its layer;
# the check fails on any other.
KNOWN = "scripts/layer_check_known.txt"
NAMESPACE = re.compile(r'^\s*namespace\s+(\w+)\s*\{', re.M)


def layer_of(path):
    """The layer of a tracked path, or None for tests, tools, benchmarks and scripts."""
    parts = path.split("/")
    if len(parts) >= 2 and parts[0] == "audio" and parts[1] == "graph":
        return "audio/graph"
    return parts[0] if parts[0] in RANK else None


# The static library each folder builds; a subfolder with its own library counts as its own folder.
LIBRARIES = {"platform": "nuvio_platform", "foundation": "nuvio_foundation", "bus": "nuvio_bus",
             "metadata": "nuvio_metadata", "deck": "nuvio_deck", "formats": "nuvio_formats",
             "audio/graph": "nuvio_audio_graph", "effects": "nuvio_effects", "audio": "nuvio_audio",
             "library": "nuvio_library", "gui": "nuvio_gui", "controls": "nuvio_controls", "midi": "nuvio_midi",
             "screens/deck": "nuvio_screens_deck", "screens/library": "nuvio_screens_library",
             "online": "nuvio_online", "app": "nuvio_app_shell"}


def library_of(path):
    parts = path.split("/")
    if len(parts) >= 2 and "/".join(parts[:2]) in LIBRARIES:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in LIBRARIES else None


def link_faults(top, texts):
    """Libraries whose headers a folder includes but whose target its CMakeLists does not link."""
    uses = {}
    for path, text in texts.items():
        folder = library_of(path)
        if not folder:
            continue
        for included in INCLUDE.findall(text):
            target = library_of(included)
            if target and target != folder:
                uses.setdefault(folder, set()).add(target)
    faults = []
    for folder, used in sorted(uses.items()):
        with open(os.path.join(top, folder, "CMakeLists.txt"), encoding="utf-8") as f:
            cmake = f.read()
        named = set()
        for match in re.finditer(r'target_link_libraries\(\s*' + LIBRARIES[folder] + r'\b([^)]*)\)', cmake):
            named |= set(re.findall(r'nuvio_\w+', match.group(1)))
        for target in sorted(used):
            if LIBRARIES[target] not in named:
                faults.append(f"{folder}/CMakeLists.txt: {LIBRARIES[folder]} uses {target}/ but does not link "
                              f"{LIBRARIES[target]}")
    return faults


# The folders whose noexcept functions run on the audio thread, and what they must not name there.
RENDER_FOLDERS = ("deck/", "audio/", "effects/")
BLOCKING = re.compile(r'\bstd::(?:mutex|recursive_mutex|timed_mutex|shared_mutex|shared_timed_mutex|lock_guard|'
                      r'unique_lock|scoped_lock|shared_lock|condition_variable(?:_any)?)\b')
NOEXCEPT_BODY = re.compile(r'\)\s*(?:const\s*)?noexcept(?:\s*\([^)]*\))?\s*(?:override\s*|final\s*)*'
                           r'(?:->\s*[\w:<>]+\s*)?\{')


def render_lock_faults(texts):
    """A noexcept function of the render folders whose body names a standard mutex or lock."""
    faults = []
    for path, text in sorted(texts.items()):
        if not path.startswith(RENDER_FOLDERS):
            continue
        for match in NOEXCEPT_BODY.finditer(text):
            depth, i = 1, match.end()
            while i < len(text) and depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            found = BLOCKING.search(text, match.end(), i)
            if found:
                line = text.count("\n", 0, found.start()) + 1
                faults.append(f"{path}:{line}: render code (a noexcept function) uses {found.group(0)}; "
                              f"use a try-lock or a request the next render takes")
    return faults


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r'//[^\n]*', "", text)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = subprocess.run(["git", "-C", top, "ls-files", "*.cpp", "*.h"], capture_output=True, text=True,
                           check=True).stdout.split()
    texts = {}
    for path in files:
        try:
            with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
                texts[path] = strip_comments(f.read())
        except FileNotFoundError:
            pass  # deleted in the work tree, not yet in the index

    # Where each class is defined: its lowest layer (a name defined in several layers counts for the
    # lowest, so that a test double or a private helper higher up never makes a lower use wrong).
    defined = {}
    for path, text in texts.items():
        layer = layer_of(path)
        for name in DEFINITION.findall(text) + STAND_IN.findall(text):
            rank = RANK[layer] if layer else len(LAYERS)
            defined[name] = min(defined.get(name, rank), rank)

    faults = []
    for path, text in sorted(texts.items()):
        layer = layer_of(path)
        for included in INCLUDE.findall(text):
            target = layer_of(included)
            if layer and target and RANK[target] > RANK[layer]:
                faults.append(f"{path}: includes {included} from the higher layer {target}")
        for name in FORWARD.findall(text):
            if name in EXTERNAL:
                continue
            if name not in defined:
                faults.append(f"{path}: forward-declares {name}, which exists nowhere")
            elif layer and path.endswith(".h") and defined[name] > RANK[layer] and defined[name] < len(LAYERS):
                faults.append(f"{path}: names {name} of the higher layer {LAYERS[defined[name]]}")
    faults += link_faults(top, texts)
    faults += render_lock_faults(texts)
    known = set()
    if os.path.exists(os.path.join(top, KNOWN)):
        with open(os.path.join(top, KNOWN), encoding="utf-8") as f:
            known = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    faults = [fault for fault in faults if fault not in known]
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} offences", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
