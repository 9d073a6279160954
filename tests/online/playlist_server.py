#!/usr/bin/python3
"""A stand-in for the online playlist service on 127.0.0.1 (standard library only).

Each POST body is zlib-decompressed and parsed; one JSON line per request goes to the log file.
The reply names every session of the request (mode "partial3": only the first three; "noack": none),
with a link and an identity. Modes: ok, chunked, partial3, noack, status404, never (reads the request, never answers),
holdfirst (answers the first request only once the file <log>.release exists).
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zlib

args = None
answered = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        global answered
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        record = {"path": self.path, "headers": {k: v for k, v in self.headers.items()}}
        sessions = []
        try:
            text = zlib.decompress(raw)
            record["trailing_zeros"] = len(text) - len(text.rstrip(b"\0"))
            body = text.rstrip(b"\0").decode("utf-8")
            record["declaration"] = body.startswith('<?xml version="1.0" encoding="utf-8"')
            root = ET.fromstring(body)
            record["root"] = root.tag
            record["guid"] = root.get("guid")
            for s in root.findall("session"):
                sessions.append(int(s.get("history_id")))
                record.setdefault("live_action", []).append(s.get("live_action"))
                record.setdefault("entries", []).append(len(s.findall("entry")))
        except Exception as error:  # noqa: BLE001 - the log says what was wrong
            record["error"] = repr(error)
        record["sessions"] = sessions
        with lock:
            with open(args.log, "a") as log:
                log.write(json.dumps(record) + "\n")
            first = answered == 0
            answered += 1
        if args.mode == "holdfirst" and first:
            while not os.path.exists(args.log + ".release"):
                time.sleep(0.01)
        if args.mode == "never":
            time.sleep(120)
            return
        named = sessions[:3] if args.mode == "partial3" else [] if args.mode == "noack" else sessions
        reply = '<vorlanSMSResponse guid="svc-identity-7" url="https://playlists.example.test/p/7">'
        reply += "".join('<session history_id="%d" session_id="S-%d"/>' % (h, h) for h in named)
        reply += "</vorlanSMSResponse>"
        data = reply.encode("utf-8")
        self.send_response(404 if args.mode == "status404" else 200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Connection", "close")
        if args.mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            half = len(data) // 2
            for part in (data[:half], data[half:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
