#!/usr/bin/env python3
"""A stand-in for the vendor's ticket service, over HTTPS on 127.0.0.1, for tests and the demo.

Usage:
    python3 ticket_stub.py --dir DIR [--port N] [--scenario NAME]

DIR (created when missing) receives:
    ca.pem          the throwaway CA that signed the server certificate (trust it with CAFILE)
    other-ca.pem    a second CA that signed nothing the stub serves (for "wrong CA" tests)
    requests.jsonl  one JSON object per request received:
                    {"method", "path", "headers": [[name, value], ...], "body_base64",
                     "tls_version"}
    scenario        optional control file: scenario names separated by blanks, read at every request;
                    each request takes the first of several (a flapping service), the last one stays
    stub.json       written last, once the stub listens:
                    {"pid", "port", "ca", "other_ca", "requests", "control", "url"}

--port 0 (the default) takes a free port. The scenario of a request is the first match of:
the path /scenario/NAME[/...]; the name in DIR/scenario; --scenario (default "accepted").

Scenarios:
    accepted       200 {"status":1,"dados":{"codigo":5}}
    status_string  200 {"status":"1","dados":{"codigo":5}}
    status2        200 {"status":2,"msg":"Cliente bloqueado"}
    codigo_string  200 {"status":1,"dados":{"codigo":"77"}}
    codigo0        200 {"status":1,"msg":"Chave de acesso inválida","dados":{"codigo":0}}
    latin1         200 like codigo0 with msg "Atenção", encoded and declared as ISO-8859-1
    empty          200 with an empty body
    html404        404 with an HTML page
    error408       408 Request Timeout with a short text body
    error429       429 Too Many Requests with a short text body
    error503       503 Service Unavailable with a short text body
    redirect       307 to /scenario/accepted
    goto/CODE      CODE (a 3xx) to the URL given in the query parameter "to", e.g.
                   /scenario/goto/302?to=https%3A%2F%2Flocalhost%3A8443%2Fx
    hops/N         302 to /scenario/hops/N-1; hops/0 answers like accepted (N redirects in all)
    slow           answers only after 120 s (longer than any test waits)
    closed         reads the request and closes the connection without answering

Stops on SIGTERM or SIGINT.
"""

import argparse
import base64
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCEPTED = b'{"status":1,"dados":{"codigo":5}}'

SCENARIOS = {
    "accepted": (200, "application/json", ACCEPTED),
    "status_string": (200, "application/json", b'{"status":"1","dados":{"codigo":5}}'),
    "status2": (200, "application/json", b'{"status":2,"msg":"Cliente bloqueado"}'),
    "codigo_string": (200, "application/json", b'{"status":1,"dados":{"codigo":"77"}}'),
    "codigo0": (200, "application/json; charset=utf-8",
                '{"status":1,"msg":"Chave de acesso inválida","dados":{"codigo":0}}'.encode("utf-8")),
    "latin1": (200, "application/json; charset=ISO-8859-1",
               '{"status":1,"msg":"Atenção","dados":{"codigo":0}}'.encode("iso-8859-1")),
    "empty": (200, "application/json", b""),
    "html404": (404, "text/html; charset=utf-8",
                b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                b"<body><h1>Not Found</h1></body></html>\n"),
    "error408": (408, "text/plain", b"Request timed out\n"),
    "error429": (429, "text/plain", b"Slow down\n"),
    "error503": (503, "text/plain", b"Service temporarily unavailable\n"),
}

SLOW_SECONDS = 120


def make_certificates(folder):
    """Makes a CA, a server certificate for 127.0.0.1 and localhost signed by it, and an unrelated CA."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca_ext = ["-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
    for name, subject in (("ca", "/CN=Tervalo Test CA"), ("other-ca", "/CN=Tervalo Other CA")):
        openssl("req", "-x509", *ec, "-keyout", name + ".key", "-out", name + ".pem",
                "-days", "2", "-subj", subject, *ca_ext)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class StubServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, folder, default_scenario):
        super().__init__(address, Handler)
        self.folder = folder
        self.default_scenario = default_scenario
        self.record_lock = threading.Lock()

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests: one line, no trace.
        error = sys.exc_info()[1]
        print("ticket_stub: %s: %s" % (type(error).__name__, error), file=sys.stderr, flush=True)

    def scenario_for(self, path):
        parts = path.split("?", 1)[0].strip("/").split("/")
        if len(parts) >= 2 and parts[0] == "scenario":
            return parts[1]
        control = os.path.join(self.folder, "scenario")
        with self.record_lock:
            try:
                with open(control, encoding="utf-8") as f:
                    names = f.read().split()
            except FileNotFoundError:
                names = []
            if len(names) > 1:
                with open(control + ".tmp", "w", encoding="utf-8") as f:
                    f.write(" ".join(names[1:]))
                os.replace(control + ".tmp", control)
        return names[0] if names else self.default_scenario

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.record_lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(line)
                log.flush()


def redirect_for(scenario, path):
    """(status, Location) for a redirect scenario at `path`, or None when it answers instead."""
    path, _, query = path.partition("?")
    parts = path.strip("/").split("/")
    argument = parts[2] if len(parts) >= 3 else ""
    if scenario == "redirect":
        return 307, "/scenario/accepted"
    if scenario == "goto":
        return int(argument or 307), urllib.parse.parse_qs(query)["to"][0]
    if scenario == "hops" and int(argument or 0) > 0:
        return 302, "/scenario/hops/%d" % (int(argument) - 1)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TicketStub/1.0"

    def log_message(self, format, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_base64": base64.b64encode(body).decode("ascii"),
            "tls_version": self.connection.version(),
        })
        scenario = self.server.scenario_for(self.path)
        if scenario == "closed":
            self.close_connection = True
            return
        if scenario == "slow":
            time.sleep(SLOW_SECONDS)
            scenario = "accepted"
        redirect = redirect_for(scenario, self.path)
        if redirect:
            self.send_response(redirect[0])
            self.send_header("Location", redirect[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if scenario == "hops":
            scenario = "accepted"
        status, content_type, answer = SCENARIOS.get(
            scenario, (400, "text/plain", ("unknown scenario %s\n" % scenario).encode("utf-8")))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)
        self.close_connection = True

    do_POST = handle_any
    do_GET = handle_any
    do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser(description="HTTPS stand-in for the ticket service")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--scenario", default="accepted")
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    make_certificates(folder)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server = StubServer(("127.0.0.1", args.port), folder, args.scenario)
    # The handshake runs in the request's thread, so a client that stalls it holds up no one else.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.server_address[1]
    info = {
        "pid": os.getpid(),
        "port": port,
        "ca": os.path.join(folder, "ca.pem"),
        "other_ca": os.path.join(folder, "other-ca.pem"),
        "requests": os.path.join(folder, "requests.jsonl"),
        "control": os.path.join(folder, "scenario"),
        "url": "https://127.0.0.1:%d/v1/gravaChamado.php" % port,
    }
    # Written whole under another name first, so a reader never sees half of it.
    temporary = os.path.join(folder, "stub.json.tmp")
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(info, out)
    os.replace(temporary, os.path.join(folder, "stub.json"))
    print("ticket_stub: listening on 127.0.0.1:%d" % port, file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
