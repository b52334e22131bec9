#!/usr/bin/env python3
"""A download site for the update tests, on 127.0.0.1.

    update_site.py ROOT PORT_FILE LOG_FILE

Serves the files below ROOT by their paths. A file may misbehave on purpose:
next to it, FILE.behaviour holds one word:

    404       answer "404 Not Found"
    stall     accept the request and never answer
    truncate  state the whole length, send half of the body, close

The port it listens on is written to PORT_FILE; each request is logged to
LOG_FILE as "PATH WHAT" once it has been answered ("PATH stalled" when the
stall begins).
"""
import http.server
import os
import sys
import threading
import time


def main():
    root, port_file, log_file = sys.argv[1:4]
    log_lock = threading.Lock()

    def log(path, what):
        with log_lock, open(log_file, "a") as out:
            out.write(f"{path} {what}\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            local = os.path.normpath(os.path.join(root, path.lstrip("/")))
            if not local.startswith(os.path.abspath(root) + os.sep) or not os.path.isfile(local):
                self.answer_error(path, 404)
                return
            behaviour = ""
            if os.path.isfile(local + ".behaviour"):
                with open(local + ".behaviour") as f:
                    behaviour = f.read().strip()
            if behaviour == "404":
                self.answer_error(path, 404)
                return
            if behaviour == "stall":
                log(path, "stalled")
                time.sleep(3600)
                return
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            if behaviour == "truncate":
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                log(path, "truncated")
                return
            self.end_headers()
            self.wfile.write(body)
            log(path, "sent")

        def answer_error(self, path, code):
            body = b"<html><body>Not found</body></html>"
            self.send_response(code)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            log(path, str(code))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
