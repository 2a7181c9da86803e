#!/usr/bin/env python3
"""End-to-end test of qm-agent as a person uses it.

Runs inside a private Secret Service and a private Xvfb display (see the wrappers in
tests/support). A local HTTPS server stands in for the maker's API and update hosts; the
agent under test is a build whose built-in hosts and root bundle point at it. The test
types a key into the page and presses Enter, then checks what changed outside: the stored
secret, the requests the server saw, and screenshots kept for a person to look at.
"""
import argparse
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time

KEY = "sk-e2e-Quillmote-0123456789abcdef"
TARGET = "codex-api-key.Quillmote AI Assistant"


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []

    def add(self, path, headers):
        with self.lock:
            self.requests.append((path, headers))

    def find(self, prefix):
        with self.lock:
            return [r for r in self.requests if r[0].startswith(prefix)]


def make_handler(recorder, origin):
    policy = {
        "schema": 1,
        "service_url": origin,
        "codex_base_url": origin + "/v1",
        "default_model": "gpt-5.1",
        "catalog": {"models": [{"slug": "gpt-5.1"}, {"slug": "gpt-5.1-mini"}]},
        "revision": "ab" * 32,
    }
    usage = {"isValid": True, "quota": {"limit": 50, "remaining": 12.5},
             "usage": {"today": {"actual_cost": 1.25}}}
    manifest = {"version": "0.6.0", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": origin + "/downloads/qm-agent-0.6.0.bin",
                                               "signature": "dW50cnVzdGVk"}}}
    routes = {
        "/quillmote/client-config": policy,
        "/v1/usage?days=1&timezone=Asia%2FShanghai": usage,
        "/updates/linux-x86_64.json": manifest,
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            recorder.add(self.path, {k.lower(): v for k, v in self.headers.items()})
            doc = routes.get(self.path)
            body = json.dumps(doc).encode() if doc is not None else b""
            self.send_response(200 if doc is not None else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def wait_for(what, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def screenshot(out_dir, name, window):
    path = os.path.join(out_dir, name)
    subprocess.run(["import", "-window", window, path], check=True, capture_output=True)
    print("screenshot:", path)


def stored_key():
    result = subprocess.run(["secret-tool", "lookup", "type", "1", "target", TARGET], capture_output=True)
    if result.returncode != 0 or not result.stdout:
        return None
    return result.stdout.decode("utf-16-le")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.access(args.agent, os.X_OK):
        print("e2e: no end-to-end build of qm-agent at", args.agent)
        return 77  # skipped
    os.makedirs(args.out, exist_ok=True)

    recorder = Recorder()
    origin = "https://127.0.0.1:%d" % args.port
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(recorder, origin))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "server.pem"), os.path.join(args.pki, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    agent = subprocess.Popen([args.agent], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        window = wait_for("the window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^QM Agent$"],
            capture_output=True, text=True).stdout.split()[:1])[0]
        # The page asks for the update check as soon as it runs.
        wait_for("the update check", lambda: recorder.find("/updates/linux-x86_64.json"))
        time.sleep(1.0)
        screenshot(args.out, "1-started.png", window)

        # A person clicks into the key field, pastes the key and presses Enter.
        # (Xvfb runs no window manager: the click gives the window the keyboard focus.)
        xdotool("mousemove", "--window", window, "200", "155", "click", "1")
        time.sleep(0.3)
        xdotool("type", "--delay", "5", KEY)
        xdotool("key", "Return")

        policy_requests = wait_for("the policy request", lambda: recorder.find("/quillmote/client-config"))
        assert policy_requests[0][1].get("authorization") == "Bearer " + KEY, policy_requests[0][1]
        assert stored_key() == KEY, "the Secret Service does not hold the key"
        usage_requests = wait_for("the usage request", lambda: recorder.find("/v1/usage"))
        assert usage_requests[0][1].get("authorization") == "Bearer " + KEY
        assert usage_requests[0][1].get("cache-control") == "no-cache"
        time.sleep(1.5)
        screenshot(args.out, "2-saved.png", window)
        print("e2e: key stored, policy and usage requested with the key")
    finally:
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(timeout=10)
        except subprocess.TimeoutExpired:
            agent.kill()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
