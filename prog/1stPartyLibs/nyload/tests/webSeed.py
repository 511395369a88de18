#!/usr/bin/env python3
# A web seed on 127.0.0.1 for the downloader's tests and benchmarks: serves the files below a
# folder over HTTP/1.1 with keep-alive and single byte ranges. Prints its port on the first line.
# Usage: webSeed.py [--host ADDR] [--flip N] [--flip-once NAME] <folder> [request log file]
# --host binds another loopback address; --flip N corrupts the last byte of every N bytes of each
# file (offsets counted from the file's start), as a seed with bad copies does; --flip-once NAME
# corrupts the first byte of the first reply for a path ending in NAME and no other, as a CDN fault does.
import http.server
import os
import re
import socketserver
import sys
import threading

args = sys.argv[1:]
HOST, FLIP, FLIP_ONCE, PORT = "127.0.0.1", 0, "", 0
flipped_once = False
while args and args[0].startswith("--"):
    opt, value = args[0], args[1]
    args = args[2:]
    if opt == "--host":
        HOST = value
    elif opt == "--flip":
        FLIP = int(value)
    elif opt == "--flip-once":
        FLIP_ONCE = value
    elif opt == "--port":
        PORT = int(value)
ROOT = os.path.abspath(args[0])
LOG = args[1] if len(args) > 1 else None
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, status, extra=""):
        if LOG:
            with log_lock, open(LOG, "a") as f:
                f.write("%s %s %d%s\n" % (self.path, self.headers.get("Range", "-"), status, extra))

    def fail(self, status):
        self.note(status)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        self.serve(False)

    def do_GET(self):
        self.serve(True)

    def serve(self, body):
        from urllib.parse import unquote
        rel = unquote(self.path.split("?", 1)[0]).lstrip("/")
        # Confined by name: links inside the folder (the tests' version folders) are followed.
        path = os.path.normpath(os.path.join(ROOT, rel))
        if not (path + "/").startswith(ROOT + "/") or not os.path.isfile(path):
            return self.fail(404)
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng:
            m = re.fullmatch(r"bytes=(\d*)-(\d*)", rng.strip())
            if not m or (m.group(1) == "" and m.group(2) == ""):
                return self.fail(416)
            if m.group(1) == "":
                first = max(0, size - int(m.group(2)))
            else:
                first = int(m.group(1))
                if m.group(2) != "":
                    last = min(last, int(m.group(2)))
            if first > last or first >= size:
                return self.fail(416)
            status = 206
        global flipped_once
        flip_first = False
        if body and FLIP_ONCE and rel.endswith(FLIP_ONCE):
            with log_lock:
                flip_first, flipped_once = not flipped_once, True
        self.note(status, " flipped" if flip_first else "")
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        if not body:
            return
        with open(path, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                at = f.tell()
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                if flip_first:
                    chunk = bytes([chunk[0] ^ 0xFF]) + chunk[1:]
                    flip_first = False
                if FLIP:
                    chunk = bytearray(chunk)
                    for i in range(FLIP - 1 - at % FLIP, len(chunk), FLIP):
                        chunk[i] ^= 0xFF
                    chunk = bytes(chunk)
                try:
                    self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    return
                left -= len(chunk)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((HOST, PORT), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
