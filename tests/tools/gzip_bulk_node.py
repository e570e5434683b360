#!/usr/bin/env python3
"""A bulk node for tests that reads every body with Python's own gzip module.

usage: gzip_bulk_node.py PORT_FILE LOG_FILE

Listens on a free port of 127.0.0.1 (written to PORT_FILE once it listens).
HEAD of any path answers 200. POST of .../_bulk must carry
"Content-Encoding: gzip" and a body that gzip.decompress reads as pairs of
JSON lines (an action, a document); it is answered as a bulk response with
every item 201, else 400. Each accepted request appends one line to LOG_FILE:
"WIRE_BYTES BODY_BYTES DOCUMENTS". Runs until SIGTERM.
"""
import gzip
import http.server
import json
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.answer(200)

    def do_POST(self):
        wire = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Content-Encoding", "").lower() != "gzip" or "_bulk" not in self.path:
            return self.answer(400, b'{"error":"gzip bulk bodies only"}')
        try:
            body = gzip.decompress(wire)
            lines = [line for line in body.split(b"\n") if line.strip()]
            if len(lines) % 2:
                raise ValueError("an action without its document")
            actions = [json.loads(line) for line in lines[0::2]]
            for document in lines[1::2]:
                json.loads(document)
        except (OSError, EOFError, ValueError) as error:
            return self.answer(400, json.dumps({"error": str(error)}).encode())
        items = [{next(iter(action)): {"status": 201, "result": "created"}} for action in actions]
        with open(sys.argv[2], "a") as log:
            log.write(f"{len(wire)} {len(body)} {len(actions)}\n")
        self.answer(200, json.dumps({"took": 1, "errors": False, "items": items}).encode())


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
