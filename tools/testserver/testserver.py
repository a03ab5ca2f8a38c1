#!/usr/bin/env python3
"""Loopback HTTP and HTTPS test server with fault modes.

Usage: testserver.py SESSION_FOLDER

Serves SESSION_FOLDER/www on 127.0.0.1, plain HTTP and HTTPS (certificate
SESSION_FOLDER/tls/server.pem and key server.key), each on a port the system
chooses. The ports go to SESSION_FOLDER/http-port and https-port once both
servers listen.

Contract for tests:
- Every test serves from its own sub-folder of www, named uniquely:
  GET /<folder>/<relative path> serves www/<folder>/<relative path>; a missing
  file or a folder answers 404.
- Every request for /<folder>/... whose folder exists is appended to
  www/<folder>/_requests.log before it is answered: one line per request, the
  path relative to the folder with a leading slash and without the query
  ("/updatelist.xml", "/sub/file.bin").
- The same request is also appended to www/<folder>/_access.log as
  "<connection> <path> <range>": the number of the connection it came on
  (counted from 1 for the whole server) and its Range header, or "-".
- And its headers to www/<folder>/_headers.log, one line per request: the
  path, then each header as "<name>: <value>", all separated by tabs (a tab
  or line break inside a value is written as a blank).
- A "Range: bytes=N-" (or N-M) header is answered with 206 and its
  Content-Range, 416 past the end, unless the rule says "ignore_ranges".
  Several ranges ("bytes=A-B,C-D,...") are answered with 206 and a
  "multipart/byteranges" body, one part per range in the order asked, each
  with its own Content-Range; ranges past the end are left out, 416 when
  none is left.
- Fault modes come from www/<folder>/_rules.json, read on every request: a
  JSON object mapping a relative path ("file.bin" or "/file.bin"; "*" matches
  every path without a rule of its own) to an object of these keys, which
  combine:
    "status": N             answer status N; for a status outside 200..299
                            the body is a short text, else the file
    "redirect": "x"         answer 302 (or "status" when given, e.g. 301/307)
                            with Location: x; x is a path inside the folder
                            ("real.bin", "/sub/real.bin") or a full URL
    "headers": {...}        extra response headers
    "delay_ms": N           wait N ms before answering
    "no_length": true       no Content-Length; the connection closes after
                            the body
    "short_by": N           declare the full length, send N bytes less, then
                            close the connection
    "stall_ms": N           after "after_bytes" (default 0) bytes of the
    "after_bytes": M        body, send nothing for N ms, then the rest
    "trickle_bytes_per_s": N  send the body at N bytes a second
    "garbage": true         answer bytes that are not HTTP, then close
    "never_answer": true    read the request and never answer; the connection
                            is closed after "hold_ms" (default 30000) ms
    "ignore_ranges": true   answer a range request with the whole file (200)
    "wrong_range": true     answer a range request with a range that starts
                            one byte before the one asked for
    "drop_after_bytes": N   send the headers and N bytes of the body, then
    "drop_requests": M      drop the connection; only for the first M
    "drop_reset": true      requests of the path (default: every one), and
                            with a reset instead of a close when asked
    "endless_length": N     declare a body of N bytes and send zeros until
                            the client goes (no file needed)
    "serve": "x"            the body is that of the folder's file x
    "etag": "\"v1\""         send this ETag, and Last-Modified with
    "last_modified": "..."  this date; a range request whose If-Range is
                            neither gets the whole file (200)
    "range_status": N       answer a range request with status N (416
                            carries "Content-Range: bytes */SIZE")
    "ignore_multi_ranges": true  answer a request for several ranges with
                            the whole file (200); one range is still served
    "single_range": true    answer a request for several ranges with the
                            first of them alone (206, one Content-Range)
    "corrupt_byte": N       byte N of the file goes out changed, in any
                            answer that carries it
    "sequence": [{...}, ...]  the Nth request of the path (counted per path
    "cycle": true           from 1) also takes the Nth rule of the list; past
                            its end the last, or from the first with "cycle"
    "one_connection": true  the folder allows one connection at a time: a
                            request on a further connection while another
                            that asked the folder is open gets no answer, its
                            connection is closed (and logged in _refused.log)
  "delay_ms" under "*" delays every request, as a line with that latency would.
  "short_by" cuts the file at the same byte whatever range is asked for.
- Every connection that asks a folder is logged in www/<folder>/_connections.log
  as "<connection> open" at its first request and "<connection> closed" when
  it ends, so a test can tell how many were open at once; and every request
  in _flight.log as "<connection> begin" when its answer begins and
  "<connection> end" when it is sent, so a test can tell how many requests
  a client kept in flight at once.
- A collector: a POST to /<folder>/<relative path> of a folder that exists
  is recorded in www/<folder>/_posts.log before it is answered, one line per
  POST: the path, its Content-Type, its User-Agent and its body (at most
  64 KiB; a longer or undeclared one is refused with 413 or 411 and not
  recorded), separated by tabs, a tab or line break inside any of them
  written as a blank. It is answered 200 (empty body) unless the path's rule
  says otherwise: "status", "delay_ms" and "never_answer" apply as to a GET,
  and "endless_length": N answers 200 with that Content-Length and a body
  of zeros that goes on for up to two minutes.
  A POST is not written to the other logs. A POST to a folder that does not
  exist answers 404.
HTTPS is also served on a second port with the same certificate
(SESSION_FOLDER/second-https-port), and with faulty certificates, each on a
port of its own (tls-expired-port, tls-future-port, tls-wronghost-port,
tls-untrusted-port: expired, not yet valid, for another host, signed by no
trusted authority), and with certificates that name 127.0.0.1 in one form
only (tls-iponly-port: "IP:127.0.0.1"; tls-dnsonly-port: "DNS:127.0.0.1").
Plain HTTP is also served on 127.0.0.2 (SESSION_FOLDER/second-http-port), an
address that WinINet does not take for the local machine, so that requests
to it go through a configured proxy. Also listens on a further port (SESSION_FOLDER/stall-port) that accepts
connections and never says anything, so a TLS handshake there never ends.
  A rules file that is not valid JSON makes every request of the folder
  answer 500.
"""
import json
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
COUNT_LOCK = threading.Lock()
CONNECTIONS = [0]
REQUEST_COUNTS = {}
SEQUENCE_COUNTS = {}
# folder -> numbers of the connections open that asked it
OPEN_CONNECTIONS = {}
GARBAGE = b"\x00\x01 this is not an HTTP answer \xff\xfe\r\n\r\n"


def flat(value):
    """A header value on one line of a tab-separated log."""
    return re.sub(r"[\t\r\n]", " ", value)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuilloraTestServer/1"
    sys_version = ""

    def setup(self):
        with COUNT_LOCK:
            CONNECTIONS[0] += 1
            self.connection_number = CONNECTIONS[0]
        # Headers and body go out as separate writes; without this the body
        # of a small answer waits for the client's delayed acknowledgement,
        # some 40 ms a request that no real server costs.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        context = self.server.ssl_context
        if context is not None:
            self.request.settimeout(10)
            self.request = context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def finish(self):
        try:
            super().finish()
        finally:
            with LOG_LOCK:
                for folder, numbers in OPEN_CONNECTIONS.items():
                    if self.connection_number in numbers:
                        numbers.discard(self.connection_number)
                        self.log_connection(folder, "closed")

    def log_connection(self, folder, what):
        with open(os.path.join(folder, "_connections.log"), "a", encoding="utf-8") as log:
            log.write("%d %s\n" % (self.connection_number, what))

    def note_connection(self, folder):
        """Logs a connection's first request of the folder; the other
        connections of the folder still open."""
        with LOG_LOCK:
            numbers = OPEN_CONNECTIONS.setdefault(folder, set())
            if self.connection_number not in numbers:
                numbers.add(self.connection_number)
                self.log_connection(folder, "open")
            return numbers - {self.connection_number}

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    MAX_POST_BYTES = 64 * 1024

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [p for p in urllib.parse.unquote(path).split("/") if p]
        if not parts or any(p in (".", "..") or "\\" in p for p in parts):
            return self.send_text(404, "not found")
        folder = os.path.join(self.server.docroot, parts[0])
        relative = "/" + "/".join(parts[1:])
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            self.close_connection = True
            return self.send_text(411, "length required")
        if int(length) > self.MAX_POST_BYTES:
            self.close_connection = True
            return self.send_text(413, "too large")
        body = self.rfile.read(int(length))
        if not os.path.isdir(folder):
            return self.send_text(404, "not found")
        with LOG_LOCK:
            with open(os.path.join(folder, "_posts.log"), "a", encoding="utf-8") as log:
                log.write("\t".join(flat(field) for field in (
                    relative, self.headers.get("Content-Type", ""), self.headers.get("User-Agent", ""),
                    body.decode("utf-8", "replace"))) + "\n")
        try:
            rule = self.sequenced(self.find_rule(folder, relative), folder, relative)
        except ValueError:
            return self.send_text(500, "broken rules file")
        if rule.get("never_answer"):
            return self.hold(rule.get("hold_ms", 30000))
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        status = int(rule.get("status", 200))
        if not 200 <= status <= 299:
            return self.send_text(status, "status %d" % status)
        if rule.get("endless_length"):
            return self.send_endless(int(rule["endless_length"]), True)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    # --- request parsing --------------------------------------------------
    def answer(self, send_body):
        path = urllib.parse.urlsplit(self.path).path
        if re.search(r"%(?![0-9A-Fa-f]{2})", path):
            return self.send_text(400, "bad escape")     # as strict web servers answer
        parts = [p for p in urllib.parse.unquote(path).split("/") if p]
        if not parts or any(p in (".", "..") or "\\" in p for p in parts):
            return self.send_text(404, "not found")
        folder = os.path.join(self.server.docroot, parts[0])
        relative = "/" + "/".join(parts[1:])
        if os.path.isdir(folder):
            with LOG_LOCK:
                with open(os.path.join(folder, "_requests.log"), "a", encoding="utf-8") as log:
                    log.write(relative + "\n")
                with open(os.path.join(folder, "_access.log"), "a", encoding="utf-8") as log:
                    log.write("%d %s %s\n" % (self.connection_number, relative, self.headers.get("Range", "-")))
                with open(os.path.join(folder, "_headers.log"), "a", encoding="utf-8") as log:
                    log.write("\t".join([relative] + ["%s: %s" % (name, flat(value))
                                                       for name, value in self.headers.items()]) + "\n")
        others = self.note_connection(folder) if os.path.isdir(folder) else set()
        try:
            rule = self.sequenced(self.find_rule(folder, relative), folder, relative)
        except ValueError:
            return self.send_text(500, "broken rules file")
        if rule.get("one_connection") and others:
            with LOG_LOCK:
                with open(os.path.join(folder, "_refused.log"), "a", encoding="utf-8") as log:
                    log.write("%d %s\n" % (self.connection_number, relative))
            self.close_connection = True
            return
        tracked = os.path.isdir(folder)
        if tracked:
            self.log_request_flight(folder, "begin")
        try:
            self.apply(rule, parts[0], folder, relative, send_body)
        finally:
            if tracked:
                self.log_request_flight(folder, "end")

    def log_request_flight(self, folder, what):
        """Marks a request's answer begun or ended, so that a test can count
        the requests a client kept in flight at once."""
        with LOG_LOCK:
            with open(os.path.join(folder, "_flight.log"), "a", encoding="utf-8") as log:
                log.write("%d %s\n" % (self.connection_number, what))

    @staticmethod
    def find_rule(folder, relative):
        try:
            with open(os.path.join(folder, "_rules.json"), encoding="utf-8") as f:
                rules = json.load(f)
        except FileNotFoundError:
            return {}
        except (OSError, json.JSONDecodeError) as error:
            raise ValueError(error)
        if not isinstance(rules, dict):
            raise ValueError("rules must be an object")
        rule = rules.get(relative, rules.get(relative.lstrip("/"), rules.get("*", {})))
        if not isinstance(rule, dict):
            raise ValueError("a rule must be an object")
        return rule

    @staticmethod
    def sequenced(rule, folder, relative):
        """The rule with this request's step of its "sequence" merged in."""
        steps = rule.get("sequence")
        if not steps:
            return rule
        if not isinstance(steps, list) or not all(isinstance(step, dict) for step in steps):
            raise ValueError("a sequence must be a list of objects")
        with COUNT_LOCK:
            key = (folder, relative)
            number = SEQUENCE_COUNTS.get(key, 0)
            SEQUENCE_COUNTS[key] = number + 1
        index = number % len(steps) if rule.get("cycle") else min(number, len(steps) - 1)
        merged = dict(rule)
        merged.update(steps[index])
        return merged

    # --- answering --------------------------------------------------------
    def apply(self, rule, name, folder, relative, send_body):
        if rule.get("never_answer"):
            self.hold(rule.get("hold_ms", 30000))
            return
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        if rule.get("garbage"):
            self.close_connection = True
            self.wfile.write(GARBAGE)
            return
        status = int(rule.get("status", 200))
        extra = rule.get("headers", {})
        if "redirect" in rule:
            return self.send_redirect(rule["redirect"], name, int(rule.get("status", 302)), extra)
        if not 200 <= status <= 299:
            return self.send_text(status, "status %d" % status, extra)
        if "endless_length" in rule:
            return self.send_endless(int(rule["endless_length"]), send_body)
        served = "/" + rule["serve"].lstrip("/") if "serve" in rule else relative
        target = os.path.join(folder, *served.split("/"))
        if not os.path.isfile(target):
            return self.send_text(404, "not found", extra)
        with open(target, "rb") as f:
            body = f.read()
        with COUNT_LOCK:
            key = (folder, relative)
            REQUEST_COUNTS[key] = REQUEST_COUNTS.get(key, 0) + 1
            self.path_request_number = REQUEST_COUNTS[key]
        self.send_body(status, body, rule, extra, send_body)

    def requested_ranges(self, size, rule):
        """[(first, end), ...] of the body to send, or None for the whole file;
        raises ValueError when no range asked lies inside the file."""
        header = self.headers.get("Range")
        if not header or rule.get("ignore_ranges"):
            return None
        condition = self.headers.get("If-Range")
        if condition is not None and condition not in (rule.get("etag"), rule.get("last_modified")):
            return None     # the file changed since: the whole of it
        if not header.startswith("bytes="):
            return None
        spans = []
        for text in header[len("bytes="):].split(","):
            first, _, last = text.strip().partition("-")
            if not first.isdigit() or (last and not last.isdigit()):
                return None
            first = int(first)
            end = min(size, int(last) + 1) if last else size
            if first < size and first < end:
                spans.append((first, end))
        if not spans:
            raise ValueError("past the end")
        if len(spans) > 1:
            if rule.get("ignore_multi_ranges"):
                return None
            if rule.get("single_range"):
                spans = spans[:1]
        if rule.get("wrong_range") and spans[0][0] > 0:
            spans[0] = (spans[0][0] - 1, spans[0][1])
        return spans

    def hold(self, hold_ms):
        self.close_connection = True
        deadline = time.monotonic() + hold_ms / 1000.0
        self.request.settimeout(0.2)
        while time.monotonic() < deadline:
            try:
                if not self.request.recv(4096):
                    return          # the client went away
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return

    def send_text(self, status, text, extra=None):
        body = (text + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, str(value))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_redirect(self, location, name, status, extra):
        if not location.startswith(("http://", "https://")):
            scheme = "https" if self.server.ssl_context is not None else "http"
            host, port = self.server.server_address[:2]
            location = "%s://%s:%d/%s/%s" % (scheme, host, port, name, location.lstrip("/"))
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        for key, value in extra.items():
            self.send_header(key, str(value))
        self.end_headers()

    def send_body(self, status, body, rule, extra, send_body):
        no_length = bool(rule.get("no_length"))
        short_by = max(0, int(rule.get("short_by", 0)))
        size = len(body)
        try:
            spans = self.requested_ranges(size, rule)
        except ValueError:
            return self.send_text(416, "range not satisfiable", dict(extra, **{"Content-Range": "bytes */%d" % size}))
        if spans and "range_status" in rule:
            return self.send_text(int(rule["range_status"]), "range refused",
                                  dict(extra, **{"Content-Range": "bytes */%d" % size}))
        if "corrupt_byte" in rule and 0 <= int(rule["corrupt_byte"]) < size:
            at = int(rule["corrupt_byte"])
            body = body[:at] + bytes([body[at] ^ 0x5A]) + body[at + 1:]
        # The file is cut at the same byte whatever range was asked for.
        cut = max(0, size - short_by) if short_by else size
        if spans and len(spans) > 1:
            boundary = "QuilloraTestServerBoundary%d" % self.connection_number
            part = b""
            for first, end in spans:
                part += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes %d-%d/%d\r\n\r\n"
                         % (boundary, first, end - 1, size)).encode()
                part += body[first:max(first, min(end, cut))]
            part += ("\r\n--%s--\r\n" % boundary).encode()
            content_type = "multipart/byteranges; boundary=" + boundary
            length = len(part)
            content_range = None
        else:
            first, end = spans[0] if spans else (0, size)
            part = body[first:max(first, min(end, cut))]
            content_type = "application/octet-stream"
            length = end - first
            content_range = "bytes %d-%d/%d" % (first, end - 1, size) if spans else None
        drop = self.drops(rule)
        self.send_response(206 if spans else status)
        self.send_header("Content-Type", content_type)
        if content_range:
            self.send_header("Content-Range", content_range)
        if not no_length:
            self.send_header("Content-Length", str(length))
        if no_length or short_by or drop is not None:
            self.close_connection = True
            self.send_header("Connection", "close")
        if "etag" in rule:
            self.send_header("ETag", rule["etag"])
        if "last_modified" in rule:
            self.send_header("Last-Modified", rule["last_modified"])
        for key, value in extra.items():
            self.send_header(key, str(value))
        self.end_headers()
        if not send_body:
            return
        if drop is not None:
            part = part[:drop]
        try:
            self.write_paced(part, rule)
            if drop is not None:
                self.drop_connection(rule)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def send_endless(self, length, send_body):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        zeros = b"\0" * 65536
        deadline = time.monotonic() + 120
        try:
            while send_body and time.monotonic() < deadline:
                self.wfile.write(zeros)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def drops(self, rule):
        """The body bytes to send before dropping this answer, or None."""
        if "drop_after_bytes" not in rule:
            return None
        if "drop_requests" in rule and self.path_request_number > int(rule["drop_requests"]):
            return None
        return max(0, int(rule["drop_after_bytes"]))

    def drop_connection(self, rule):
        self.wfile.flush()
        if rule.get("drop_reset"):
            # A reset also throws away what the client has not read yet: give
            # it the time to read what was sent.
            time.sleep(0.5)
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def write_paced(self, body, rule):
        position = 0
        if "stall_ms" in rule:
            position = min(len(body), max(0, int(rule.get("after_bytes", 0))))
            self.wfile.write(body[:position])
            time.sleep(int(rule["stall_ms"]) / 1000.0)
        rate = int(rule.get("trickle_bytes_per_s", 0))
        if rate <= 0:
            self.wfile.write(body[position:])
            return
        slice_size = max(1, rate // 10)
        while position < len(body):
            self.wfile.write(body[position:position + slice_size])
            position += slice_size
            time.sleep(slice_size / rate)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, docroot, ssl_context, host="127.0.0.1"):
        self.docroot = docroot
        self.ssl_context = ssl_context
        super().__init__((host, 0), Handler)

    def handle_error(self, request, client_address):
        pass    # clients that go away mid-answer are part of the tests


def hold_silently(listener):
    """Accepts connections and never writes to them; each is closed after 60 s
    or when the client goes."""
    def hold(connection):
        connection.settimeout(60)
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass
        connection.close()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=hold, args=(connection,), daemon=True).start()


def write_atomic(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text + "\n")
    os.replace(temporary, path)


def main():
    session = os.path.abspath(sys.argv[1])
    docroot = os.path.join(session, "www")
    os.makedirs(docroot, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls = os.path.join(session, "tls")
    context.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
    servers = [Server(docroot, None), Server(docroot, context), Server(docroot, None, "127.0.0.2")]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    stall = socket.socket()
    stall.bind(("127.0.0.1", 0))
    stall.listen(16)
    threading.Thread(target=hold_silently, args=(stall,), daemon=True).start()
    write_atomic(os.path.join(session, "stall-port"), str(stall.getsockname()[1]))
    write_atomic(os.path.join(session, "second-http-port"), str(servers[2].server_address[1]))
    second_tls = Server(docroot, context)
    threading.Thread(target=second_tls.serve_forever, daemon=True).start()
    write_atomic(os.path.join(session, "second-https-port"), str(second_tls.server_address[1]))
    for faulty in ("expired", "future", "wronghost", "untrusted", "iponly", "dnsonly"):
        if not os.path.isfile(os.path.join(tls, faulty + ".pem")):
            continue
        faulty_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        faulty_context.load_cert_chain(os.path.join(tls, faulty + ".pem"), os.path.join(tls, faulty + ".key"))
        faulty_server = Server(docroot, faulty_context)
        threading.Thread(target=faulty_server.serve_forever, daemon=True).start()
        write_atomic(os.path.join(session, "tls-%s-port" % faulty), str(faulty_server.server_address[1]))
    write_atomic(os.path.join(session, "http-port"), str(servers[0].server_address[1]))
    write_atomic(os.path.join(session, "https-port"), str(servers[1].server_address[1]))
    threading.Event().wait()


if __name__ == "__main__":
    main()
