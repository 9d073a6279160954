#!/usr/bin/python3
"""An independent reader of the song database file: 4-byte tag, big-endian u32 length, payload;
texts are UTF-16BE. Prints the version text, then one line per song left after every record is
applied (a later "otrk" of a path wins, "ortk" removes), in file order of the last write:
path<TAB>type<TAB>title<TAB>artist<TAB>uadd<TAB>utkn<TAB>bhrt<TAB>bply
and a last line "folders<TAB>n"."""
import struct
import sys


def fields(payload):
    at = 0
    while at + 8 <= len(payload):
        tag, length = struct.unpack(">4sI", payload[at:at + 8])
        if at + 8 + length > len(payload):
            raise ValueError("field overruns its record")
        yield tag.decode("latin-1"), payload[at + 8:at + 8 + length]
        at += 8 + length


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    songs = {}
    folders = {}
    version = None
    while at + 8 <= len(data):
        tag, length = struct.unpack(">4sI", data[at:at + 8])
        payload = data[at + 8:at + 8 + length]
        if len(payload) != length:
            raise ValueError("record cut off")
        at += 8 + length
        tag = tag.decode("latin-1")
        if version is None:
            if tag != "vrsn":
                raise ValueError("no header")
            version = payload.decode("utf-16-be")
            continue
        values = {}
        for name, value in fields(payload):
            values.setdefault(name, value)
        if tag == "otrk":
            path = values["pfil"].decode("utf-16-be")
            songs.pop(path, None)
            text = lambda n: values[n].decode("utf-16-be") if n in values else ""
            u32 = lambda n: str(struct.unpack(">I", values[n])[0])
            songs[path] = "\t".join([path, text("ttyp"), text("tsng"), text("tart"), u32("uadd"), u32("utkn"),
                                     str(values["bhrt"][0]), str(values["bply"][0])])
        elif tag == "ortk":
            songs.pop(values["pfil"].decode("utf-16-be"), None)
        elif tag == "odir":
            folders[values["pdir"]] = True
        elif tag == "ordr":
            folders.pop(values["pdir"], None)
    if at != len(data):
        raise ValueError("trailing bytes")
    print(version)
    for line in songs.values():
        print(line)
    print("folders\t%d" % len(folders))


main()
