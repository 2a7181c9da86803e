#!/usr/bin/env python3
"""End-to-end test of qm-agent as a person uses it.

Runs inside a private Secret Service and a private Xvfb display (see the wrappers in
tests/support). A local HTTPS server stands in for the maker's API and update hosts; the
agent under test is a build whose built-in hosts and root bundle point at it. The test
types a key into the page and presses Enter, then checks what changed outside: the stored
secret, the requests the server saw, and screenshots kept for a person to look at.

Then it clicks "启动GPT". The launch runs against a stand-in Windows: SystemRoot names a
folder holding a test program as PowerShell and as Explorer (it answers the launch's checks by
their text and records every call), the program's package installation talks to the scripted
package manager double, and HOME holds a Codex config.toml and a CC Switch database. The test
keeps screenshots of the install rings, checks the configuration written and Explorer's one
argument, and that the program ended with code 0. A second start, whose double fails CC Switch's
installation, must show the failure and stay open.

In that second start the person then installs the offered update: the server's package is signed
with the test key whose public half the program carries, its download stops halfway until the
test has seen the progress, and the installer (a Windows one) cannot be started here, so the page
shows the installation failure and the window goes on answering: a second try downloads again.

The test reads what the page shows as a person would: it selects the whole page and copies it
(Ctrl+A, Ctrl+C), and reads the clipboard.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import tomllib

KEY = "sk-e2e-Quillmote-0123456789abcdef"
TARGET = "codex-api-key.Quillmote AI Assistant"
EXPLORER_ARGUMENT = "shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"
CC_SWITCH_FAILURE = "CC Switch：CC Switch 安装未完成（0x80070005），请检查网络或安装权限后重试。"
UPDATE_VERSION = "0.6.0"
PACKAGE_PATH = "/downloads/qm-agent-0.6.0.exe"
UPDATE_OFFERED = "v0.5.6 · 发现新版 0.6.0"
UPDATE_HALFWAY = "v0.5.6 · 下载更新 50%"
UPDATE_FAILED = "v0.5.6 · 更新安装失败，请从官网下载新版；当前配置保留。"

# A Codex configuration as a user of other providers has it.
CONFIG_TOML = """# Codex settings
approval_policy = "on-request"
model_reasoning_effort = "high"
model_provider = "relay"

[model_providers.relay]
name = "Relay"
base_url = "https://relay.example/v1"
env_key = "RELAY_API_KEY"

[projects."/home/user/work"]
trust_level = "trusted"

[mcp_servers.docs]
command = "npx"
args = ["-y", "docs-server"]
"""

# CC Switch's own tables, with its own providers (one Codex provider current) and settings.
CC_SWITCH_DATABASE = """
CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL,
  settings_config TEXT NOT NULL, website_url TEXT, category TEXT, created_at INTEGER,
  sort_index INTEGER, notes TEXT, icon TEXT, icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}',
  is_current BOOLEAN NOT NULL DEFAULT 0, in_failover_queue BOOLEAN NOT NULL DEFAULT 0,
  PRIMARY KEY(id, app_type));
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY, proxy_enabled INTEGER NOT NULL DEFAULT 0,
  listen_port INTEGER, live_takeover_active INTEGER);
INSERT INTO providers (id, app_type, name, settings_config, website_url, category, created_at,
  sort_index, is_current, meta) VALUES
  ('codex-official', 'codex', 'OpenAI Official', '{"auth":{}}', 'https://openai.com', 'official', 1, 0, 1, '{}'),
  ('codex-relay', 'codex', 'Relay', '{"config":"x"}', NULL, 'custom', 2, 1, 0, '{}'),
  ('claude-main', 'claude', 'Claude', '{}', NULL, 'official', 3, 0, 1, '{}');
INSERT INTO settings VALUES ('language', 'zh');
INSERT INTO proxy_config (app_type, proxy_enabled, live_takeover_active) VALUES ('codex', 0, 0);
"""


class LaunchWorld:
    """The stand-in Windows directory, the test program's state and the user's home."""

    def __init__(self, tool):
        self.root = tempfile.mkdtemp(prefix="qm-e2e-launch-")
        self.system_root = os.path.join(self.root, "Windows")
        self.state = os.path.join(self.root, "state")
        self.home = os.path.join(self.root, "home")
        self.temp = os.path.join(self.root, "tmp")  # the program's temporary folder
        powershell = os.path.join(self.system_root, "System32", "WindowsPowerShell", "v1.0", "powershell.exe")
        os.makedirs(os.path.dirname(powershell))
        shutil.copy(tool, powershell)
        shutil.copy(tool, os.path.join(self.system_root, "explorer.exe"))
        os.makedirs(self.state)
        os.makedirs(self.temp)
        os.makedirs(os.path.join(self.home, ".codex"))
        os.makedirs(os.path.join(self.home, ".cc-switch"))
        with open(self.config_path(), "w", encoding="utf-8") as f:
            f.write(CONFIG_TOML)
        with sqlite3.connect(self.database_path()) as db:
            db.executescript(CC_SWITCH_DATABASE)
        db.close()

    def config_path(self):
        return os.path.join(self.home, ".codex", "config.toml")

    def database_path(self):
        return os.path.join(self.home, ".cc-switch", "cc-switch.db")

    def new_run(self, package_manager):
        """Forgets the calls of an earlier run and returns the program's environment."""
        for name in os.listdir(self.state):
            os.remove(os.path.join(self.state, name))
        # Codex is missing at first and present after its installation; its window shows
        # from the second check on.
        self.answers("codex-package", "1\n0\n")
        self.answers("codex-window", "1\n0\n")
        env = dict(os.environ)
        env.pop("CODEX_HOME", None)
        env.update({"HOME": self.home, "SystemRoot": self.system_root, "QM_FAKE_WINDOWS_STATE": self.state,
                    "QM_TEST_PACKAGE_MANAGER": package_manager, "TMPDIR": self.temp})
        return env

    def answers(self, check, codes):
        with open(os.path.join(self.state, check + ".answers"), "w") as f:
            f.write(codes)

    def calls(self):
        try:
            with open(os.path.join(self.state, "calls.log"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


# Where a person clicks, in window coordinates: the launch button, the update row's button (below
# the two lines of the failed launch's text; the row is centred, so the button sits further right
# beside the longer failure text), and the two empty corners of the page below the update row (a
# click there gives the page the keyboard focus or clears a selection; the reading of the page's
# text clicks them in turn, so that no two of its clicks make a double click).
LAUNCH_BUTTON = (200, 300)
UPDATE_BUTTON_BESIDE_OFFER = (328, 420)
UPDATE_BUTTON_BESIDE_FAILURE = (415, 420)
EMPTY_CORNER = (500, 465)
OTHER_EMPTY_CORNER = (20, 465)


class UpdatePackage:
    """The offered update: a package that looks like a Windows installer, signed with the test
    key. Each download sends the first half and then waits until the test lets it go on."""

    SIZE = 2 * 1024 * 1024

    def __init__(self, folder, signing_key):
        self.bytes = b"MZ" + bytes(i % 251 for i in range(self.SIZE - 2))
        package = os.path.join(folder, "package.exe")
        with open(package, "wb") as f:
            f.write(self.bytes)
        subprocess.run(["minisign", "-S", "-s", signing_key, "-m", package, "-x", package + ".minisig",
                        "-t", "version:" + UPDATE_VERSION], check=True, capture_output=True)
        with open(package + ".minisig", "rb") as f:
            self.signature = base64.b64encode(f.read()).decode()
        self.go_on = threading.Semaphore(0)

    def let_download_finish(self):
        self.go_on.release()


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


def make_policy(origin):
    return {
        "schema": 1,
        "service_url": origin,
        "codex_base_url": origin + "/v1",
        "default_model": "gpt-5.1",
        "catalog": {"models": [{"slug": "gpt-5.1"}, {"slug": "gpt-5.1-mini"}]},
        "revision": "ab" * 32,
    }


def make_handler(recorder, origin, package):
    policy = make_policy(origin)
    usage = {"isValid": True, "quota": {"limit": 50, "remaining": 12.5},
             "usage": {"today": {"actual_cost": 1.25}}}
    manifest = {"version": UPDATE_VERSION, "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": origin + PACKAGE_PATH, "signature": package.signature}}}
    routes = {
        "/quillmote/client-config": policy,
        "/v1/usage?days=1&timezone=Asia%2FShanghai": usage,
        "/updates/linux-x86_64.json": manifest,
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            recorder.add(self.path, {k.lower(): v for k, v in self.headers.items()})
            if self.path == PACKAGE_PATH:
                return self.send_package()
            doc = routes.get(self.path)
            body = json.dumps(doc).encode() if doc is not None else b""
            self.send_response(200 if doc is not None else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def send_package(self):
            half = len(package.bytes) // 2
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(package.bytes)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(package.bytes[:half])
            self.wfile.flush()
            if package.go_on.acquire(timeout=120):
                self.wfile.write(package.bytes[half:])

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


def try_screenshot(out_dir, name, window):
    """A screenshot of a window that may be closing; False when it is gone."""
    path = os.path.join(out_dir, name)
    done = subprocess.run(["import", "-window", window, path], capture_output=True).returncode == 0
    if done:
        print("screenshot:", path)
    return done


def screenshot(out_dir, name, window):
    if not try_screenshot(out_dir, name, window):
        raise AssertionError("no screenshot of the window for " + name)


def find_window():
    return wait_for("the window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^QM Agent$"],
        capture_output=True, text=True).stdout.split()[:1])[0]


def click(window, point):
    xdotool("mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")


def click_launch(window):
    # The launch button spans the window's width below the usage meter.
    click(window, LAUNCH_BUTTON)


# Reads the clipboard's text through Tk, in a process of its own that ends right after.
CLIPBOARD_READER = """
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
try:
    sys.stdout.write(root.clipboard_get(type="UTF8_STRING"))
except tkinter.TclError:
    pass
"""


def page_text(window):
    """The page's text as a person copies it: a click on the page, Ctrl+A, Ctrl+C."""
    click(window, EMPTY_CORNER)
    xdotool("key", "ctrl+a")
    xdotool("key", "ctrl+c")
    text = subprocess.run([sys.executable, "-c", CLIPBOARD_READER], capture_output=True,
                          timeout=20).stdout.decode("utf-8", errors="replace")
    click(window, OTHER_EMPTY_CORNER)  # the selection goes again
    return text


def wait_for_page_line(window, line, timeout=30.0):
    """Waits until the page shows `line` as one of its lines; returns the page's text."""
    last = {"text": ""}

    def shown():
        last["text"] = page_text(window)
        return line in [shown_line.strip() for shown_line in last["text"].splitlines()]

    try:
        wait_for("the page to show " + line, shown, timeout)
    except AssertionError:
        raise AssertionError("the page does not show %r; it shows:\n%s" % (line, last["text"]))
    return last["text"]


def check_configuration(world, origin, policy):
    """What the launch wrote, as the configuration sync promises it."""
    with open(world.config_path(), "rb") as f:
        config_text = f.read().decode("utf-8")
    config = tomllib.loads(config_text)
    assert config["model_provider"] == "custom", config
    assert config["model_providers"]["custom"] == {
        "name": "Quillmote", "base_url": origin + "/v1", "wire_api": "responses",
        "experimental_bearer_token": KEY, "supports_websockets": False}, config["model_providers"]
    # The user's own settings and providers stay.
    assert config["model_providers"]["relay"]["base_url"] == "https://relay.example/v1"
    assert config["approval_policy"] == "on-request" and config["model_reasoning_effort"] == "high"
    assert config["projects"]["/home/user/work"] == {"trust_level": "trusted"}
    assert config["mcp_servers"]["docs"]["args"] == ["-y", "docs-server"]
    assert config_text.startswith("# Codex settings\n")
    # The policy had arrived: its catalog and default model are used.
    catalog_path = os.path.join(world.home, ".codex", "quillmote-models.json")
    assert config["model_catalog_json"] == catalog_path, config
    assert config["model"] == policy["default_model"]
    with open(catalog_path, encoding="utf-8") as f:
        assert json.load(f) == policy["catalog"]

    cc_switch = os.path.join(world.home, ".cc-switch")
    with open(os.path.join(cc_switch, "settings.json"), encoding="utf-8") as f:
        assert json.load(f) == {"currentProviderCodex": "quillmote-api-codex",
                                "preserveCodexOfficialAuthOnSwitch": True}
    with open(os.path.join(cc_switch, "quillmote-state.json"), encoding="utf-8") as f:
        assert json.load(f) == {"key_fingerprint": hashlib.sha256(KEY.encode()).hexdigest()}

    db = sqlite3.connect(world.database_path())
    try:
        rows = db.execute("SELECT id, app_type, name, settings_config, website_url, category, is_current, meta "
                          "FROM providers ORDER BY app_type, id").fetchall()
    finally:
        db.close()
    by_id = {(r[0], r[1]): r for r in rows}
    ours = by_id[("quillmote-api-codex", "codex")]
    assert ours[2] == "Quillmote" and ours[4] == origin and ours[5] == "custom" and ours[6] == 1 and ours[7] == "{}", ours
    assert json.loads(ours[3]) == {"auth": {"OPENAI_API_KEY": KEY}, "config": config_text,
                                   "modelCatalog": policy["catalog"]}, ours[3]
    # The only current Codex provider; CC Switch's other rows are left as they were.
    assert [r[0] for r in rows if r[1] == "codex" and r[6]] == ["quillmote-api-codex"], rows
    assert by_id[("claude-main", "claude")][6] == 1
    assert len(rows) == 4, rows

    # One backup folder, holding the old config.toml and a copy of the database.
    backups = os.listdir(os.path.join(cc_switch, "quillmote-backups"))
    assert len(backups) == 1, backups
    folder = os.path.join(cc_switch, "quillmote-backups", backups[0])
    with open(os.path.join(folder, "0.bak"), encoding="utf-8") as f:
        assert f.read() == CONFIG_TOML
    assert os.path.exists(os.path.join(folder, "cc-switch.db"))
    return config_text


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
    parser.add_argument("--windows-tool", required=True)
    parser.add_argument("--signing-key", required=True)
    args = parser.parse_args()
    # Only this run's screenshots are left to look at.
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)

    world = LaunchWorld(args.windows_tool)
    package = UpdatePackage(world.root, args.signing_key)
    recorder = Recorder()
    origin = "https://127.0.0.1:%d" % args.port
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(recorder, origin, package))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "server.pem"), os.path.join(args.pki, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    agent = subprocess.Popen([args.agent], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=world.new_run("ok"))
    try:
        window = find_window()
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

        # The launch, as a person starts it: one click on the button.
        click_launch(window)
        wait_for("the installation", lambda: "powershell codex-package" in world.calls())
        shots = 0
        while agent.poll() is None and shots < 8 and "powershell codex-window" not in world.calls():
            if try_screenshot(args.out, "3-installing-%d.png" % (shots + 1), window):
                shots += 1
            time.sleep(0.4)
        assert shots >= 2, "too few screenshots of the installation"
        try:
            code = agent.wait(timeout=90)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end after the launch")
        assert code == 0, "exit code %d: %s" % (code, agent.stderr.read().decode(errors="replace"))

        calls = world.calls()
        # Explorer is not waited for, so its record may stand anywhere after the second checks.
        explorer = [c for c in calls if c.startswith("explorer")]
        assert explorer == ["explorer " + EXPLORER_ARGUMENT], calls
        checks = [c for c in calls if not c.startswith("explorer")]
        assert checks == ["powershell codex-running", "powershell cc-switch-running",
                          "powershell codex-package", "powershell codex-package",
                          "powershell codex-running", "powershell cc-switch-running",
                          "powershell codex-window", "powershell codex-window", "powershell codex-window"], calls
        config_text = check_configuration(world, origin, make_policy(origin))
        print("e2e: launched; configuration written, Explorer opened Codex, exit code 0")

        # A second start: CC Switch's installation fails this time.
        usage_before = len(recorder.find("/v1/usage"))
        agent = subprocess.Popen([args.agent], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=world.new_run("fail-cc-switch"))
        window = find_window()
        # The page asks for the usage only once it has read the stored key: the button is on.
        wait_for("the page to read the stored key", lambda: len(recorder.find("/v1/usage")) > usage_before)
        time.sleep(0.5)
        click_launch(window)
        wait_for("the installations", lambda: world.calls().count("powershell codex-package") == 2)
        wait_for_page_line(window, CC_SWITCH_FAILURE)
        screenshot(args.out, "4-cc-switch-failed.png", window)
        assert agent.poll() is None, "the program ended after a failed launch"
        calls = world.calls()
        assert calls == ["powershell codex-running", "powershell cc-switch-running",
                         "powershell codex-package", "powershell codex-package"], calls
        with open(world.config_path(), encoding="utf-8") as f:
            assert f.read() == config_text, "a failed launch changed config.toml"
        print("e2e: failed installation reported, program still open")

        # The update: the page offers the newer version; the person clicks "更新".
        wait_for_page_line(window, UPDATE_OFFERED)
        screenshot(args.out, "5-update-offered.png", window)
        for attempt, button in ((1, UPDATE_BUTTON_BESIDE_OFFER), (2, UPDATE_BUTTON_BESIDE_FAILURE)):
            click(window, button)
            wait_for("the package download", lambda: len(recorder.find(PACKAGE_PATH)) == attempt)
            wait_for_page_line(window, UPDATE_HALFWAY)
            screenshot(args.out, "%d-update-downloading.png" % (4 + 2 * attempt), window)
            package.let_download_finish()
            # The installer cannot be started here: the page says so, the window stays.
            wait_for_page_line(window, UPDATE_FAILED)
            screenshot(args.out, "%d-update-failed.png" % (5 + 2 * attempt), window)
            assert agent.poll() is None, "the program ended after a failed update installation"
            leftovers = [name for name in os.listdir(world.temp) if "-updater-" in name]
            assert leftovers == [], leftovers
            print("e2e: update attempt %d downloaded, installation failure shown, window answers" % attempt)
    finally:
        if agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            try:
                agent.wait(timeout=10)
            except subprocess.TimeoutExpired:
                agent.kill()
        server.shutdown()
        shutil.rmtree(world.root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
