#!/usr/bin/python3
"""A WOPI host for tests: files in memory, answers scripted through a control API, a record
of every request with the verdict on its proof headers.

WOPI paths:
  GET  /wopi/files/<id>            CheckFileInfo: the JSON set for the file, verbatim
  GET  /wopi/files/<id>/contents   GetFile
  POST /wopi/files/<id>/contents   PutFile (X-WOPI-Override: PUT)
  POST /wopi/files/<id>            X-WOPI-Override LOCK, UNLOCK, REFRESH_LOCK, PUT_RELATIVE,
                                   RENAME_FILE
  GET  /download/<name>            a document served for FileUrl or TemplateSource

Control paths (answers are JSON unless the path ends in /contents):
  POST /_control/reset                    forget files, scripts, records, keys and cookies
  PUT  /_control/files/<id>/info          the CheckFileInfo answer, verbatim bytes
  PUT  /_control/files/<id>/contents      the file's bytes
  GET  /_control/files/<id>/contents      the file's bytes (as the last PutFile left them)
  GET  /_control/files/<id>               {"exists", "size", "sha256", "lock"}
  PUT  /_control/downloads/<name>         bytes served on /download/<name>
  POST /_control/script                   {"operation", "file"?, "status", "body"?,
                                           "headers"?, "contentLength"?, "times"?}
  PUT  /_control/proof-key                {"modulus", "exponent"} (Base64, as in discovery)
                                          or {"pem"}; "oldmodulus"/"oldexponent"/"oldpem"
                                          for X-WOPI-ProofOld (else the same key)
  PUT  /_control/cookies                  {"name": "value"}: Set-Cookie on every WOPI answer
  GET  /_control/requests                 the record of every WOPI and download request
  GET  /_control/failures                 connections refused before a request: a failed TLS
                                          handshake, or bytes that are no HTTP request

Operations that scripts name: CheckFileInfo, GetFile, PUT, PUT_RELATIVE, RENAME_FILE, LOCK,
UNLOCK, REFRESH_LOCK, Download. A script answers the next matching request ("times" of them,
default 1); "contentLength" replaces the Content-Length sent and closes the connection after
the body, so a larger value cuts the transfer short. A misbehaving host, each closing the
connection after its answer: "wire" (text, its characters as bytes) is the whole answer sent
verbatim in place of status, headers and body; "dripSecs" sends every byte of the answer
alone, that many seconds apart; "fillBytes" adds that many spaces to the body, written in
pieces, and "chunked" sends such a body with chunked framing instead of Content-Length.
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def public_key(spec, prefix):
    """The RSA public key that spec gives under prefix ("" or "old"), or None."""
    pem = spec.get(prefix + "pem", "").encode()
    if b"PRIVATE KEY" in pem:
        return serialization.load_pem_private_key(pem, None).public_key()
    if pem:
        return serialization.load_pem_public_key(pem)
    if spec.get(prefix + "modulus") and spec.get(prefix + "exponent"):
        n = int.from_bytes(base64.b64decode(spec[prefix + "modulus"]), "big")
        e = int.from_bytes(base64.b64decode(spec[prefix + "exponent"]), "big")
        return rsa.RSAPublicNumbers(e, n).public_key()
    return None


# Only a to z: bytes above 127 stay as they are.
UPPER = bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def proof_blob(token, url, ticks):
    """The bytes the server signs; token and url as the raw bytes of the request."""
    url = url.translate(UPPER)
    return (struct.pack(">I", len(token)) + token + struct.pack(">I", len(url)) + url
            + struct.pack(">I", 8) + struct.pack(">q", ticks))


def verdict(key, signature, blob):
    if signature is None:
        return "absent"
    if key is None:
        return "nokey"
    try:
        key.verify(base64.b64decode(signature, validate=True), blob, padding.PKCS1v15(),
                   hashes.SHA256())
        return "valid"
    except (InvalidSignature, ValueError):
        return "invalid"


class State:
    """Everything the host knows; every member is guarded by lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.files = {}      # id -> {"contents", "info" (bytes or None), "lock", "modified"}
        self.downloads = {}  # name -> bytes
        self.scripts = []    # [{"operation", "file", "status", ...}] in order
        self.records = []
        self.failures = []   # [{"kind": "tls" or "http", "detail"}]
        self.keys = {}
        self.cookies = {}
        self.next_id = 1

    def file(self, file_id):
        return self.files.setdefault(file_id, {"contents": b"", "info": None, "lock": "",
                                               "modified": now_iso()})

    def take_script(self, operation, file_id):
        for i, script in enumerate(self.scripts):
            if script.get("operation") == operation and script.get("file", file_id) == file_id:
                script["times"] = script.get("times", 1) - 1
                if script["times"] <= 0:
                    del self.scripts[i]
                return script
        return None


STATE = State()


class Answer:
    def __init__(self, status, body=b"", headers=None, content_length=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        # (name, value) pairs in order; a dict from a script becomes its items
        self.headers = list(headers.items() if isinstance(headers, dict) else headers or [])
        self.content_length = content_length
        self.misbehaviour = {}  # the script's "wire", "dripSecs", "fillBytes", "chunked"


MISBEHAVIOURS = ("wire", "dripSecs", "fillBytes", "chunked")
FILL_PIECE = 1 << 20


class Drip:
    """A writer that sends each byte alone: a host that trickles its answer."""

    def __init__(self, out, secs):
        self.out = out
        self.secs = secs

    def write(self, data):
        for i in range(len(data)):
            self.out.write(data[i:i + 1])
            self.out.flush()
            time.sleep(self.secs)

    def flush(self):
        self.out.flush()


def json_answer(status, value):
    return Answer(status, json.dumps(value), [("Content-Type", "application/json")])


def operation_of(method, parts, override):
    """The WOPI operation of a request and its file id, or (None, None)."""
    if len(parts) >= 3 and parts[0] == "wopi" and parts[1] == "files":
        file_id = parts[2]
        if len(parts) == 3:
            if method == "GET":
                return "CheckFileInfo", file_id
            if method == "POST":
                return override or "POST", file_id
        if len(parts) == 4 and parts[3] == "contents":
            if method == "GET":
                return "GetFile", file_id
            if method == "POST":
                return override or "POST", file_id
    if len(parts) == 2 and parts[0] == "download" and method == "GET":
        return "Download", parts[1]
    return None, None


def decode_name(header):
    """A file name header as the server sends it: UTF-7."""
    try:
        return header.encode("ascii").decode("utf-7")
    except (UnicodeError, ValueError):
        return header


def default_answer(operation, file_id, headers, body, base_url):
    """What a plain WOPI host answers; runs under STATE.lock."""
    if operation == "Download":
        if file_id not in STATE.downloads:
            return Answer(404)
        return Answer(200, STATE.downloads[file_id], {"Content-Type": "application/octet-stream"})
    if file_id not in STATE.files:
        return Answer(404)
    entry = STATE.files[file_id]
    lock = headers.get("X-WOPI-Lock", "")
    if operation == "CheckFileInfo":
        if entry["info"] is not None:
            return Answer(200, entry["info"], {"Content-Type": "application/json"})
        return json_answer(200, {"BaseFileName": file_id, "OwnerId": "owner", "UserId": "user",
                                 "UserFriendlyName": "User", "Size": len(entry["contents"]),
                                 "UserCanWrite": True, "LastModifiedTime": entry["modified"]})
    if operation == "GetFile":
        return Answer(200, entry["contents"], {"Content-Type": "application/octet-stream"})
    if operation in ("PUT", "UNLOCK", "REFRESH_LOCK") and entry["lock"] != lock \
            and (entry["lock"] or operation != "PUT"):
        return Answer(409, b"", {"X-WOPI-Lock": entry["lock"]})
    if operation == "PUT":
        entry["contents"] = body
        entry["modified"] = now_iso()
        return json_answer(200, {"LastModifiedTime": entry["modified"]})
    if operation == "LOCK":
        if entry["lock"] and entry["lock"] != lock:
            return Answer(409, b"", {"X-WOPI-Lock": entry["lock"]})
        entry["lock"] = lock
        return Answer(200)
    if operation == "UNLOCK":
        entry["lock"] = ""
        return Answer(200)
    if operation == "REFRESH_LOCK":
        return Answer(200)
    if operation == "PUT_RELATIVE":
        name = decode_name(headers.get("X-WOPI-SuggestedTarget", ""))
        if name.startswith("."):
            name = os.path.splitext(file_id)[0] + name
        new_id = "%s-%d" % (file_id, STATE.next_id)
        STATE.next_id += 1
        STATE.file(new_id)["contents"] = body
        return json_answer(200, {"Name": name, "Url": base_url + "/wopi/files/" + new_id})
    if operation == "RENAME_FILE":
        return json_answer(200, {"Name": decode_name(headers.get("X-WOPI-RequestedName", ""))})
    return Answer(501)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestWopiHost"

    def setup(self):
        super().setup()
        if self.server.tls:
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as error:
                with STATE.lock:
                    STATE.failures.append({"kind": "tls", "detail": str(error)})
                raise

    def send_error(self, code, message=None, explain=None):
        # Only the parser calls this: a request that never reaches dispatch.
        with STATE.lock:
            STATE.failures.append({"kind": "http", "detail": "%d %s" % (code, message or "")})
        super().send_error(code, message, explain)

    def log_message(self, *args):
        pass  # a full pipe would block the host: the record is the log

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def misbehave(self, answer):
        """Sends an answer the script made misbehave; the connection ends after it."""
        how = answer.misbehaviour
        self.close_connection = True
        if how.get("dripSecs"):
            self.wfile = Drip(self.wfile, float(how["dripSecs"]))
        if "wire" in how:
            self.wfile.write(how["wire"].encode("latin-1"))
            self.wfile.flush()
            return
        fill = int(how.get("fillBytes", 0))
        chunked = bool(how.get("chunked"))
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(answer.body) + fill))
        self.end_headers()
        pieces = [answer.body] if answer.body else []
        pieces += [b" " * min(FILL_PIECE, fill - at) for at in range(0, fill, FILL_PIECE)]
        for piece in pieces:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send(self, answer):
        if answer.misbehaviour:
            return self.misbehave(answer)
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        if answer.content_length is not None:
            self.close_connection = True
            self.send_header("Connection", "close")
        length = answer.content_length if answer.content_length is not None else len(answer.body)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(answer.body)
        self.wfile.flush()

    def dispatch(self):
        try:
            body = self.read_body()
            url = urllib.parse.urlsplit(self.path)
            parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
            if parts and parts[0] == "_control":
                answer = self.control(parts[1:], body)
            else:
                answer = self.wopi(url, parts, body)
        except Exception as error:  # the test sees a 500 with the reason, the host goes on
            answer = Answer(500, "test host: %r" % error)
        self.send(answer)

    def base_url(self):
        scheme = "https" if self.server.tls else "http"
        return "%s://%s" % (scheme, self.headers.get("Host", "127.0.0.1:%d" % self.server.port))

    def proofs(self, url):
        """The verdicts on X-WOPI-Proof and X-WOPI-ProofOld, and the URL they were checked on."""
        # http.server gives the request line as Latin-1 text: encoding it again gives the bytes.
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True, encoding="latin-1")
        token = next((value for name, value in query if name == "access_token"), "")
        signed_url = self.base_url() + self.path
        try:
            ticks = int(self.headers.get("X-WOPI-TimeStamp", ""))
        except ValueError:
            ticks = None
        proof = self.headers.get("X-WOPI-Proof")
        proof_old = self.headers.get("X-WOPI-ProofOld")
        if ticks is None:
            bad = lambda s: "absent" if s is None else "invalid"
            return bad(proof), bad(proof_old), signed_url
        blob = proof_blob(token.encode("latin-1"), signed_url.encode("latin-1"), ticks)
        with STATE.lock:
            key = STATE.keys.get("")
            old_key = STATE.keys.get("old", key)
        return verdict(key, proof, blob), verdict(old_key, proof_old, blob), signed_url

    def wopi(self, url, parts, body):
        operation, file_id = operation_of(self.command, parts,
                                          self.headers.get("X-WOPI-Override"))
        proof, proof_old, signed_url = self.proofs(url)
        with STATE.lock:
            script = STATE.take_script(operation, file_id) if operation else None
            if script is not None:
                answer = Answer(script.get("status", 200), script.get("body", ""),
                                script.get("headers"), script.get("contentLength"))
                answer.misbehaviour = {k: script[k] for k in MISBEHAVIOURS if k in script}
                if operation in ("GetFile", "Download") and "body" not in script:
                    source = STATE.downloads if operation == "Download" else \
                        {k: v["contents"] for k, v in STATE.files.items()}
                    answer.body = source.get(file_id, b"")
            elif operation:
                answer = default_answer(operation, file_id, self.headers, body, self.base_url())
            else:
                answer = Answer(404)
            if operation != "Download":
                for name, value in STATE.cookies.items():
                    answer.headers.append(("Set-Cookie", "%s=%s" % (name, value)))
            STATE.records.append({
                "method": self.command, "path": url.path, "query": url.query,
                "operation": operation or "", "file": file_id or "",
                "headers": [[name, value] for name, value in self.headers.items()],
                "bodyLength": len(body), "bodySha256": hashlib.sha256(body).hexdigest(),
                "proof": proof, "proofOld": proof_old, "proofUrl": signed_url,
                "scripted": script is not None, "status": answer.status})
        return answer

    def control(self, parts, body):
        with STATE.lock:
            if parts == ["reset"] and self.command == "POST":
                STATE.reset()
                return json_answer(200, {})
            if parts == ["requests"] and self.command == "GET":
                return json_answer(200, STATE.records)
            if parts == ["failures"] and self.command == "GET":
                return json_answer(200, STATE.failures)
            if parts == ["script"] and self.command == "POST":
                STATE.scripts.append(json.loads(body))
                return json_answer(200, {})
            if parts == ["cookies"] and self.command == "PUT":
                STATE.cookies = json.loads(body)
                return json_answer(200, {})
            if parts == ["proof-key"] and self.command == "PUT":
                spec = json.loads(body)
                STATE.keys = {"": public_key(spec, "")}
                old = public_key(spec, "old")
                if old is not None:
                    STATE.keys["old"] = old
                return json_answer(200, {})
            if len(parts) == 2 and parts[0] == "downloads" and self.command == "PUT":
                STATE.downloads[parts[1]] = body
                return json_answer(200, {})
            if len(parts) >= 2 and parts[0] == "files":
                return self.control_file(parts[1], parts[2:], body)
        return json_answer(404, {"error": "no such control path"})

    def control_file(self, file_id, rest, body):
        """Runs under STATE.lock."""
        if rest == ["info"] and self.command == "PUT":
            STATE.file(file_id)["info"] = body
        elif rest == ["contents"] and self.command == "PUT":
            STATE.file(file_id)["contents"] = body
        elif rest == ["contents"] and self.command == "GET":
            if file_id not in STATE.files:
                return Answer(404)
            return Answer(200, STATE.files[file_id]["contents"])
        elif rest == [] and self.command == "GET":
            entry = STATE.files.get(file_id)
            if entry is None:
                return json_answer(200, {"exists": False})
            return json_answer(200, {"exists": True, "size": len(entry["contents"]),
                                     "sha256": hashlib.sha256(entry["contents"]).hexdigest(),
                                     "lock": entry["lock"]})
        else:
            return json_answer(404, {"error": "no such control path"})
        return json_answer(200, {})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.tls = context is not None
        self.port = self.server_address[1]
        if context is not None:
            # The handshake runs on the request's thread, so one silent client stops no other.
            self.socket = context.wrap_socket(self.socket, server_side=True,
                                              do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up mid-answer (a cut transfer) is no fault of the host


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", help="serve HTTPS with this certificate (PEM)")
    parser.add_argument("--key", help="the certificate's private key (PEM)")
    parser.add_argument("--port-file", help="write the port here once listening")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(context)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as out:
            out.write("%d\n" % server.port)
        os.rename(args.port_file + ".tmp", args.port_file)
    print("wopi host listening on port %d" % server.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
