#!/usr/bin/env python3
"""Loopback servers for the HTTP transport tests.

usage: httpServers.py <scratch folder>
Makes a CA and certificates with openssl in the folder, starts the servers on 127.0.0.1 (the
failback one on 127.0.0.2) and prints one line "plain=P plain2=P failback=P tls=P mtls=P
wronghost=P failbacktls=P dns=P" once all listen (failbacktls: TLS on 127.0.0.2). Runs until
killed. Every request is counted per path; /hits?path=X answers the count.
"""
import email.parser
import email.policy
import gzip
import hashlib
import http.server
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

folder = sys.argv[1]
hits = {}
queries = {}
hits_lock = threading.Lock()
FILE_BODY = b"nyp manifest bytes\n" * 1000
# Other files the master may hand out.
FILE_BODIES = {"done": b"DONE\n", "noitem": b"NOITEM", "empty": b""}
# The account service's JSON answers, by "<operation>:<key>" or by key alone.
SVC_PATHS = {"/login.php": "login", "/login_token.php": "token", "/payment_conf.php": "payconf"}
SVC_ANSWERS = {
    "ok": '{"status": "OK", "login": "user@x", "nick": "Nick", "user_id": 42, "token": "tok-ok", "jwt": "jw",'
          ' "tags": "a,b", "lang": "en", "token_exp": 3600}',
    "twostep": '{"status": "2STEP", "userId": "u7", "requestId": "r9", "hasHdPass": true, "hasTwoStepEmail": false,'
               ' "hasKXR": true}',
    "restricted": '{"status": "OK", "login": "r", "token": "rt", "tags": "a,psnrestricted,b"}',
    "bruteforce": '{"status": "FROZEN", "error": "Account bruteforce detected, wait an hour"}',
    "frozen": '{"status": "FROZEN", "error": "Account frozen"}',
    "lower": '{"status": "ok"}',
    "notjson": "hello",
    "inuse": '{"status": "LOGININUSE"}',
    "2steperror": '{"status": "2STEPERROR"}',
    "renew:tok-ok": '{"status": "OK", "token": "tok-new", "token_exp": 100}',
    "stoken:tok-ok": '{"status": "OK", "stoken": "st-1"}',
    "stoken:empty": '{"status": "OK", "stoken": ""}',
    "short:tok-ok": '{"status": "OK", "short_token": "sh-1"}',
    "code:r9": '{"Message": "Code sent"}',
    "code:nomsg": '{"status": "OK"}',
    "expired": '{"status": "EXPIRED"}',
    "purch:g1": '{"status": "OK", "items": {"G1": 3, "zz": 1}}',
    "purch:none": '{"status": "OK", "items": {"x": 1}}',
    "purch:tok-ok": '{"status": "OK", "items": {"abc": 5, "ABD": null}}',
    "purch:noitems": '{"status": "OK"}',
    "buy:g1": '{"status": "OK"}',
    "buy:poor": '{"status": "NOMONEY"}',
    "info:g1": '{"status": "OK", "items": {"b": {"title": "B"}, "a": {"title": "A", "price": 0.01, "url": "u",'
               ' "short_desc": "d", "multi_purch": true}}}',
    "info:empty": '{"status": "OK", "items": {}}',
    "info:tok-ok": '{"status": "OK", "items": {"abc": {"price": 0.02, "multi_purch": 1},'
                   ' "ABC": {"title": "upper", "multi_purch": "1"}}}',
    "info:noitems": '{"status": "OK"}',
    "info:page": '{"status": "OK", "items": {"page": {"url": "https://nyvora.net/shop/page"}}}',
    "info:evil": '{"status": "OK", "items": {"evil": {"url": "https://evil.example/p"}}}',
    "info:nourl": '{"status": "OK", "items": {"nourl": {"title": "t"}}}',
    "tag:tok-ok": '{"status": "OK", "tags": "a,b,new"}',
    "payconf:": '{"status": "OK", "itc_plumes": 12.5}',
    "payzero:": '{"status": "OK"}',
    "payerr:": '{"status": "ERROR", "itc_plumes": 3}',
    "gold:tok-ok": '{"status": "OK"}',
    "gold:poor": '{"status": "NOMONEY"}',
    "psn:plus": '{"status": "OK", "login": "p", "token": "pt", "psn_plus": true}',
    "psn:plusint": '{"status": "OK", "login": "p", "token": "pt", "psn_plus": 1}',
    "psn:plusstr": '{"status": "OK", "login": "p", "token": "pt", "psn_plus": "true"}',
    "psnunknown": '{"status": "PSNUNKNOWN"}',
    "steamlink:tick": '{"status": "OK", "token": "link-1"}',
    "steamlink:": '{"status": "OK", "token": ""}',
    "nintendo:eshop": '{"status": "OK", "login": "n", "token": "nt", "eshop_error": 7, "eshop_msg": "shop down"}',
    "xboxlink:ok": '{"status": "ALREADY"}',
}
# The version service's answer per project ("proj"), or per "<proj>:<tag>" where the tag matters.
VERSIONS = {"game": b"1.2.3", "trail": b"1.2.3\n", "done": b"DONE", "empty": b"", "noitem": b"NOITEM",
            "emptyword": b"EMPTY", "frozen": b"FROZEN", "error": b"ERROR: no", "wrong": b"WRONG",
            "rcnewer:production-rc": b"1.3.0", "rcnewer": b"1.2.9",
            "rcolder:production-rc": b"1.2", "rcolder": b"1.2.0",
            "rcsame:production-rc": b"v2.x3", "rcsame": b"2.3",
            "rcnoprod:production-rc": b"1.0", "rcnoprod": b"",
            "rcnorc:production-rc": b"", "rcnorc": b"1.0"}


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs():
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key")
    openssl("req", "-x509", "-new", "-key", "ca.key", "-days", "2", "-subj", "/CN=nytest CA", "-out", "ca.crt")
    for name, san in (("server", "DNS:localhost,DNS:svc.nytest,IP:127.0.0.1"),
                      ("wrong", "DNS:wrong.example"),
                      ("fbserver", "IP:127.0.0.2"),
                      ("client", None)):
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", name + ".key")
        openssl("req", "-new", "-key", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr")
        ext = os.path.join(folder, name + ".ext")
        with open(ext, "w") as f:
            if san:
                f.write("subjectAltName=" + san + "\n")
            else:
                f.write("extendedKeyUsage=clientAuth\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", ext, "-out", name + ".crt")
    # The client key once more, under a pass phrase.
    openssl("ec", "-in", "client.key", "-aes256", "-passout", "pass:nytest", "-out", "client-enc.key")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_pattern(self, n):
        chunk = bytes(range(256)) * 256
        left = n
        try:
            while left > 0:
                part = chunk[:min(left, len(chunk))]
                self.wfile.write(part)
                left -= len(part)
        except OSError:
            self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n else b""

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        path = url.path
        with hits_lock:
            # Counted under the path and under the path with its query, so tests can tag requests.
            hits[path] = hits.get(path, 0) + 1
            if url.query:
                hits[self.path] = hits.get(self.path, 0) + 1
        data = self.body()
        if path == "/hits":
            with hits_lock:
                n = hits.get(q.get("path", [""])[0], 0)
            return self.reply(200, str(n).encode())
        if path == "/echo":
            # The request as it came: request line, header lines in order, blank line, body.
            raw = self.requestline.encode("latin-1") + b"\r\n"
            for k, v in self.headers.items():
                raw += k.encode("latin-1") + b": " + v.encode("latin-1") + b"\r\n"
            raw += b"\r\n" + data
            return self.reply(200, raw, "application/octet-stream")
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            return self.reply(code, ("status %d" % code).encode())
        if path == "/redirect":
            self.send_response(int(q.get("code", ["301"])[0]))
            self.send_header("Location", q["to"][0])
            self.send_header("X-Dup", "first")
            self.send_header("X-First", "1")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/final":
            return self.reply(200, b"final body", extra=(("X-Dup", "second"),))
        if path == "/headers":
            return self.reply(200, b"ok", extra=(("X-Same", "one"), ("X-Same", "two"),
                                                 ("X-Time", "Tue, 01 Dec 2026 12:34:56 GMT"),
                                                 ("X-Blank", "  padded value  ")))
        if path == "/slow":
            # Below 64 bytes per second for as long as the client stays.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/big":
            n = int(q.get("n", ["1048576"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.send_pattern(n)
            return
        if path == "/lying":
            # Announces "len" bytes, sends "send" of them and hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", q["len"][0])
            self.end_headers()
            self.send_pattern(int(q.get("send", ["0"])[0]))
            self.close_connection = True
            return
        if path == "/endless":
            # No length, no chunks, no end: the body lasts until the client hangs up (or 256 MB).
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = bytes(range(256)) * 256
            try:
                for _ in range(4096):
                    self.wfile.write(block)
            except OSError:
                pass
            return
        if path == "/chunked":
            # "n" bytes of unannounced length.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = bytes(range(256)) * 256
            left = int(q.get("n", ["0"])[0])
            try:
                while left > 0:
                    part = chunk[:min(left, len(chunk))]
                    self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                    left -= len(part)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                self.close_connection = True
            return
        if path == "/gzip":
            plain = b"compressed payload " * 100
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                return self.reply(200, gzip.compress(plain), extra=(("Content-Encoding", "gzip"),))
            return self.reply(200, plain)
        if path == "/json":
            return self.reply(200, q.get("body", ["{}"])[0].encode(), q.get("type", ["application/json"])[0])
        if path.startswith("/master/"):
            return self.master(path[len("/master/"):], data, url.query)
        if path == "/launcher/cdn_conf.php":
            return self.cdn_conf(data)
        if path == "/log":
            with hits_lock:
                text = "\n".join(queries.get(q.get("path", [""])[0], []))
            return self.reply(200, text.encode())
        if path == "/file":
            if "missing" in q:
                return self.reply(404, b"gone")
            if "body" in q:
                return self.reply(200, FILE_BODIES[q["body"][0]], "application/octet-stream")
            return self.reply(200, FILE_BODY, "application/octet-stream", (("X-File", "nyp"),))
        if path == "/disk":
            with open(os.path.join(folder, os.path.basename(q.get("name", ["-"])[0])), "rb") as f:
                return self.reply(200, f.read(), "application/octet-stream")
        if path == "/small":
            return self.reply(200, b"hello")
        if path.startswith("/svc/") or path in SVC_PATHS:
            return self.service(SVC_PATHS.get(path, path[len("/svc/"):]), data, url.query)
        if path == "/nyitem/get_version.php":
            return self.version_service(url.query)
        return self.reply(404, b"no such path")

    def service(self, name, data, query):
        """The account service: answers by operation and by the first of its key fields; the raw
        fields (sorted by the client) are kept for /log under "<server>:/svc/<name>"."""
        fields = data.decode("latin-1") if self.command == "POST" else query
        ctype = self.headers.get("Content-Type", "")
        if "multipart/form-data" in ctype:
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + data)
            parsed = {}
            for part in msg.iter_parts():
                field = part.get_param("name", header="content-disposition")
                parsed[field] = [part.get_payload(decode=True).decode("latin-1")]
            fields = "&".join("%s=%s" % (k, parsed[k][0]) for k in sorted(parsed))
        else:
            parsed = urllib.parse.parse_qs(fields, keep_blank_values=True)
        with hits_lock:
            queries.setdefault(self.server.name + ":/svc/" + name, []).append(fields)
            headers = "\n".join("%s: %s" % kv for kv in self.headers.items())
            queries.setdefault(self.server.name + ":/svc/" + name + ":headers", []).append(headers)
        key = next((parsed[k][0] for k in ("login", "code", "stoken", "requestId", "guid", "epic_token", "pxl_id",
                                           "token", "game") if k in parsed), "")
        if key == "slow":
            time.sleep(5)
        answer = SVC_ANSWERS.get(name + ":" + key, SVC_ANSWERS.get(key, '{"status": "ERROR"}'))
        ctype = "text/plain" if not answer.startswith("{") else "application/json"
        return self.reply(200, answer.encode(), ctype)

    def version_service(self, query):
        """The version service; queries are kept for /log under "<server>:<path>"."""
        with hits_lock:
            queries.setdefault(self.server.name + ":/nyitem/get_version.php", []).append(query)
        parsed = urllib.parse.parse_qs(query)
        proj = parsed.get("proj", [""])[0]
        tag = parsed.get("tag", [""])[0]
        if proj == "slow":
            time.sleep(5)
        return self.reply(200, VERSIONS.get(proj + ":" + tag, VERSIONS.get(proj, b"ERROR")))

    def master(self, scenario, data, query):
        """A scripted manifest master; every query's fields are kept for /log."""
        fields = data.decode("latin-1") if self.command == "POST" else query
        key = "/master/" + scenario
        with hits_lock:
            queries.setdefault(key, []).append(fields)
            n = len(queries[key])
        here = "http://127.0.0.1:%d" % servers["plain"].server_address[1]
        good = hashlib.md5(FILE_BODY).hexdigest()
        answers = {
            "noitem": "NOITEM\n",
            "good": good + "\n" + here + "/file?id=good\n",
            "upper": good.upper() + "\n" + here + "/file?id=upper\n",
            "oneline": good + "\n",
            "crlf": good + "\r\n" + here + "/file?id=crlf\r\n",
            "ftp": good + "\nftp://127.0.0.1/file\n",
            # A new URL every time, never matching.
            "bad": "0" * 32 + "\n" + here + "/file?id=bad%d\n" % n,
            # The first download is gone, later ones are fine.
            "flaky": good + "\n" + here + ("/file?missing=1" if n == 1 else "/file?id=flaky") + "\n",
            "slow": good + "\n" + here + "/slow\n",
            "mirrors": good + "\n" + "\n".join(here + "/file?missing=%d" % i for i in range(3)) + "\n",
            "done": hashlib.md5(FILE_BODIES["done"]).hexdigest() + "\n" + here + "/file?body=done\n",
            "noitemfile": hashlib.md5(FILE_BODIES["noitem"]).hexdigest() + "\n" + here + "/file?body=noitem\n",
            "emptyfile": hashlib.md5(b"").hexdigest() + "\n" + here + "/file?body=empty\n",
            # A local file whose bytes are the promised ones, named directly and through a redirect.
            "file": good + "\nfile://" + LOCAL_FILE + "\n",
            "fileredirect": good + "\n" + here + "/redirect?to=" + urllib.parse.quote("file://" + LOCAL_FILE, safe="")
                            + "\n",
            "onegood": good + "\n" + here + "/file?missing=a\n" + here + "/file?id=ok\n" + here + "/file?missing=b\n",
        }
        if scenario.startswith("disk-"):
            # The bytes a test wrote to "disk-<name>" in the scratch folder, as they are now.
            name = os.path.basename(scenario)
            with open(os.path.join(folder, name), "rb") as f:
                body = f.read()
            return self.reply(200, (hashlib.md5(body).hexdigest() + "\n" + here + "/disk?name=" + name + "\n").encode())
        # "name-tag" plays scenario name with a log of its own.
        return self.reply(200, answers[scenario.split("-")[0]].encode())

    def cdn_conf(self, data):
        """The launcher's CDN configuration: the form field proj names the answer; forms are kept for /log."""
        fields = data.decode("latin-1")
        with hits_lock:
            queries.setdefault("/launcher/cdn_conf.php", []).append(fields)
        proj = urllib.parse.parse_qs(fields).get("proj", [""])[0]
        if proj == "cdn_slow":
            time.sleep(10)
        answers = {
            "cdn_ok_only": '{"status": "OK"}',
            "cdn_lower": '{"status": "ok", "error": "bad project"}',
            "cdn_bad_json": '{"status": "OK", "trackers": [',
            "cdn_empty_trackers": '{"status": "OK", "trackers": [], "speed_min": 5, "speed_good": 6}',
            "cdn_full": '{"status": "OK", "trackers": ["udp://t.example:1/announce"],'
                        ' "high_seeds": ["http://hb.example/g/", "http://hb.example/g/"],'
                        ' "seeds": [{"tier": 2, "url": "http://s.example/b/"}, {"tier": 0, "url": "http://s.example/a/"},'
                        ' {"tier": -3, "url": "http://s.example/a/"}, {"url": "http://s.example/c/"}, {"tier": 1},'
                        ' {"tier": 2, "url": "http://s.example/a/"}],'
                        ' "speed_min": 100, "speed_good": 200}',
            "cdn_unsafe": '{"status": "OK", "trackers": ["file:///etc/passwd", "http://t.example/announce"],'
                          ' "high_seeds": ["ftp://h.example/", "http://10.1.2.3/x/"],'
                          ' "seeds": [{"url": "http://192.168.1.5/s/"}, {"url": "https://ok.example/s/"},'
                          ' {"url": "http://localhost:8000/s/"}, {"url": "javascript:alert(1)"}]}',
        }
        return self.reply(200, answers.get(proj, '{"status": "NOPROJ"}').encode(), "application/json")

    do_GET = do_POST = do_HEAD = do_PUT = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], ConnectionError):
            return  # a client that hung up early, as the tests' clients do on purpose
        super().handle_error(request, client_address)


def tls_server(cert, key, require_client=False, host="127.0.0.1"):
    srv = Server((host, 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(folder, cert), os.path.join(folder, key))
    if require_client:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(os.path.join(folder, "ca.crt"))
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    return srv


# Answers A queries: multi.nytest has three addresses, *.nytest one; the rest is NXDOMAIN.
DNS_TABLE = {"multi.nytest": ["127.0.0.1", "127.0.0.2", "127.0.0.3"]}


def dns_loop(sock):
    while True:
        try:
            data, peer = sock.recvfrom(512)
        except OSError:
            return
        if len(data) < 12:
            continue
        qid, flags, qd = struct.unpack(">HHH", data[:6])
        pos, labels = 12, []
        while pos < len(data) and data[pos]:
            n = data[pos]
            labels.append(data[pos + 1:pos + 1 + n].decode("latin-1"))
            pos += n + 1
        question = data[12:pos + 5]
        qtype = struct.unpack(">H", data[pos + 1:pos + 3])[0] if pos + 3 <= len(data) else 0
        name = ".".join(labels).lower()
        addrs = DNS_TABLE.get(name, ["127.0.0.1"] if name.endswith(".nytest") else None)
        with hits_lock:
            hits["dns:" + name] = hits.get("dns:" + name, 0) + 1
        if addrs is None:
            sock.sendto(struct.pack(">HHHHHH", qid, 0x8183, 1, 0, 0, 0) + question, peer)
            continue
        answers = b""
        count = 0
        if qtype == 1:
            for a in addrs:
                answers += struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(a)
                count += 1
        sock.sendto(struct.pack(">HHHHHH", qid, 0x8180, 1, count, 0, 0) + question + answers, peer)


make_certs()
# A local file that a file:// URL would read: the bytes of the master's good answer.
LOCAL_FILE = os.path.join(folder, "local.nyp")
with open(LOCAL_FILE, "wb") as f:
    f.write(FILE_BODY)
servers = {
    "plain": Server(("127.0.0.1", 0), Handler),
    "plain2": Server(("127.0.0.1", 0), Handler),
    "failback": Server(("127.0.0.2", 0), Handler),
    "tls": tls_server("server.crt", "server.key"),
    "mtls": tls_server("server.crt", "server.key", require_client=True),
    "wronghost": tls_server("wrong.crt", "wrong.key"),
    "failbacktls": tls_server("fbserver.crt", "fbserver.key", host="127.0.0.2"),
}
for name, s in servers.items():
    s.name = name
for s in servers.values():
    threading.Thread(target=s.serve_forever, daemon=True).start()
dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dns.bind(("127.0.0.1", 0))
threading.Thread(target=dns_loop, args=(dns,), daemon=True).start()

ports = " ".join("%s=%d" % (k, s.server_address[1]) for k, s in servers.items())
print(ports + " dns=%d" % dns.getsockname()[1], flush=True)
while True:
    time.sleep(3600)
