#!/usr/bin/python3
"""Drives a headless Chromium through chromedriver, for the browser receiver tests: Python's
standard library only, so the tests need nothing beyond Debian's chromium and chromium-driver.

It starts chromedriver on a free loopback port, opens one session of headless Chromium with a
fresh profile (certificate errors accepted: the sender's certificate is its own), and runs steps,
each a JSON object with a "do":

  {"do": "open", "url": U}                     navigates; an https page must stay a secure context
  {"do": "wait", "until": JS, "timeout": S}   until the expression is truthy (default 30 s)
  {"do": "eval", "js": JS, "as": NAME}        records the expression's value under NAME
  {"do": "tap", "x": X, "y": Y}               one finger down and up at CSS pixels of the viewport
  {"do": "drag", "x": X, "y": Y, "dx": DX, "dy": DY, "spread": D}
                                              two fingers D apart (default 120) moved together by DX, DY
  {"do": "type", "text": T}                   key presses into the focused element
  {"do": "viewport", "width": W, "height": H, "scale": DPR}
                                              the page's viewport in CSS pixels ("rotation": swap them)
  {"do": "screenshot", "path": P}             a PNG of the viewport
  {"do": "cpu", "seconds": S, "as": NAME}     Chromium's CPU seconds over S seconds, by process kind
  {"do": "console", "as": NAME}               the browser console's entries since the last read
  {"do": "closeTab"}                          closes the page's tab as a user does; a blank one stays

Steps come from --steps (a JSON array), or one JSON object per line on standard input, each run as
soon as its line arrives, so that a test can act between them. After each step it writes
"page_driver: step N done" to standard error, followed by " = " and the value (JSON, one line)
when the step recorded one. "type" takes WebDriver's key codes too ("\\ue007" is Return). At the
end (standard input closed, or the last of --steps) it prints one JSON object of what was recorded
on standard output and exits 0; on a failure it prints the same object with an "error", the
page's state and errors (window.tarnReceiver) and the console, and exits 1. SIGTERM and SIGINT end
it the same way, with everything it started stopped by PID.

  page_driver.py --window 1280x800 --steps '[{"do": "open", "url": "https://127.0.0.1:PORT/?autostart=1#t=TOKEN"},
      {"do": "wait", "until": "tarnReceiver.framesDecoded >= 10"}, {"do": "eval", "js": "tarnReceiver.helloSent", "as": "hello"}]'
"""

import argparse
import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

REQUEST_TIMEOUT = 60
START_TIMEOUT = 30
# chromedriver is on the loopback interface: never through a proxy from the environment.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Failure(Exception):
    """A step or the set-up failed: the message says which and why."""


class Stopped(Exception):
    """SIGTERM or SIGINT arrived."""


def log(text):
    print("page_driver: " + text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def die_with_parent():
    """In the child before exec: chromedriver gets SIGTERM if this driver dies without cleaning up."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


# ---- processes under chromedriver, read from /proc ----

def children_by_parent():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def descendants(pid):
    tree = children_by_parent()
    found, queue = [], [pid]
    while queue:
        for child in tree.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def process_kind(pid):
    """"browser", "renderer", "gpu-process"… for Chromium's processes, None for any other."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            # Chromium's child processes rewrite their command line as one text with spaces.
            arguments = cmdline.read().replace(b"\0", b" ").split()
    except OSError:
        return None
    if not arguments or os.path.basename(arguments[0]) not in (b"chromium", b"chrome"):
        return None
    for argument in arguments:
        if argument.startswith(b"--type="):
            return argument[len(b"--type="):].decode(errors="replace")
    return "browser"


def cpu_seconds(pid):
    """User plus system CPU time of one process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---- WebDriver ----

class Driver:
    def __init__(self, folder):
        self.folder = folder
        self.port = None
        self.base = None
        self.driver_log = os.path.join(folder, "chromedriver.log")
        self.process = None
        self.session = None
        self.browser_pids = []

    def start(self, chromedriver, chromium, width, height):
        # Chromium keeps its crash reports, caches and settings under the home folder: this run's own.
        home = os.path.join(self.folder, "home")
        os.makedirs(home)
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"))
        # The free port may be taken again before chromedriver binds it: then it exits, and the
        # next port is tried.
        for attempt in range(3):
            self.port = free_port()
            self.base = f"http://127.0.0.1:{self.port}"
            with open(self.driver_log, "wb") as output:
                self.process = subprocess.Popen(
                    [chromedriver, f"--port={self.port}", "--allowed-ips=127.0.0.1"], env=environment,
                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            try:
                self.wait_until_ready()
                break
            except Failure:
                if self.process.poll() is None or attempt == 2:
                    raise
        profile = os.path.join(self.folder, "profile")
        os.makedirs(profile)
        capabilities = {
            "browserName": "chrome",
            "acceptInsecureCerts": True,
            "pageLoadStrategy": "normal",
            "goog:loggingPrefs": {"browser": "ALL"},
            "goog:chromeOptions": {
                "binary": chromium,
                "args": [
                    "--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={width},{height}",
                    f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                    "--password-store=basic", "--disable-dev-shm-usage", "--disable-extensions",
                    "--disable-background-networking", "--disable-component-update",
                    # A page that stays in the background must keep its timers and frames.
                    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                    "--disable-backgrounding-occluded-windows", "--disable-crash-reporter",
                    # Every address the tests open is on this machine.
                    "--no-proxy-server",
                ],
            },
        }
        reply = self.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, session=False)
        self.session = reply["sessionId"]
        self.browser_pids = [pid for pid in descendants(self.process.pid) if process_kind(pid) == "browser"]
        # The window's size includes what headless Chromium keeps for its toolbars: the page's
        # viewport is set exactly instead.
        self.set_viewport(width, height, 1)

    def set_viewport(self, width, height, scale):
        portrait = height > width
        self.cdp("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False,
                  "screenOrientation": {"type": "portraitPrimary" if portrait else "landscapePrimary",
                                        "angle": 0 if portrait else 90}})

    def wait_until_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"chromedriver exited with {self.process.returncode}: {self.driver_output()}")
            try:
                if self.call("GET", "/status", session=False, timeout=2).get("ready"):
                    return
            except (OSError, Failure):
                pass
            time.sleep(0.05)
        raise Failure(f"chromedriver did not answer within {START_TIMEOUT} s: {self.driver_output()}")

    def driver_output(self):
        try:
            with open(self.driver_log, encoding="utf-8", errors="replace") as output:
                return output.read()[-4000:]
        except OSError:
            return ""

    def call(self, method, path, body=None, session=True, timeout=REQUEST_TIMEOUT):
        url = self.base + (f"/session/{self.session}" if session else "") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with DIRECT.open(request, timeout=timeout) as reply:
                answer = json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            try:
                value = json.loads(error.read()).get("value", {})
            except ValueError:
                value = {}
            message = value.get("message", str(error)) if isinstance(value, dict) else str(error)
            raise Failure(f"{method} {path}: {value.get('error', error.code) if isinstance(value, dict) else error.code}: "
                          f"{message.splitlines()[0] if message else ''}") from None
        return answer.get("value")

    def script(self, js):
        return self.call("POST", "/execute/sync", {"script": f"return ({js});", "args": []})

    def cdp(self, command, params):
        return self.call("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def actions(self, sources):
        self.call("POST", "/actions", {"actions": sources})
        self.call("DELETE", "/actions")

    def console(self):
        try:
            entries = self.call("POST", "/se/log", {"type": "browser"}) or []
        except Failure:
            return []
        return [f"{entry.get('level')}: {entry.get('message')}" for entry in entries]

    def close(self):
        if self.process is None:
            return
        if self.session is not None and self.process.poll() is None:
            try:
                self.call("DELETE", "", timeout=20)
            except (OSError, Failure) as error:
                log(f"closing the session: {error}")
        self.session = None
        leftovers = descendants(self.process.pid) if self.process.poll() is None else []
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # Chromium processes that outlived chromedriver: only those it started, by PID.
        for pid in leftovers + self.browser_pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.process = None
        # Gone before the profile is removed.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(cpu_seconds(pid) is not None and process_kind(pid)
                                                 for pid in leftovers + self.browser_pids):
            time.sleep(0.05)


def touch_source(name, moves):
    """One finger: `moves` is a list of (kind, x, y, duration) with kind down, move or up."""
    actions = []
    for kind, x, y, duration in moves:
        if kind == "down":
            actions.append({"type": "pointerMove", "duration": 0, "x": round(x), "y": round(y), "origin": "viewport"})
            actions.append({"type": "pointerDown", "button": 0})
        elif kind == "move":
            actions.append({"type": "pointerMove", "duration": duration, "x": round(x), "y": round(y),
                            "origin": "viewport"})
        elif kind == "pause":
            actions.append({"type": "pause", "duration": duration})
        else:
            actions.append({"type": "pointerUp", "button": 0})
    return {"type": "pointer", "id": name, "parameters": {"pointerType": "touch"}, "actions": actions}


# ---- steps ----

def number(step, key, default=None):
    value = step.get(key, default)
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        raise Failure(f"step {step.get('do')!r} needs a number {key!r}")
    return value


def text(step, key):
    value = step.get(key)
    if not isinstance(value, str):
        raise Failure(f"step {step.get('do')!r} needs a string {key!r}")
    return value


def run_step(driver, step, results):
    kind = step.get("do")
    if kind == "open":
        url = text(step, "url")
        driver.call("POST", "/url", {"url": url})
        if url.startswith("https:"):
            secure = driver.script("window.isSecureContext")
            results.setdefault("secureContext", []).append(secure)
            if secure is not True:
                raise Failure(f"the page at {url.split('#')[0]} is no secure context (WebCodecs needs one)")
    elif kind == "wait":
        js = text(step, "until")
        limit = number(step, "timeout", 30)
        deadline = time.monotonic() + limit
        while True:
            try:
                value = driver.script(js)
            except Failure as error:
                # Not yet defined while the page loads: the same as false.
                value = str(error)
                if "javascript error" not in value:
                    raise
                value = None
            if value:
                if "as" in step:
                    results[step["as"]] = value
                break
            if time.monotonic() >= deadline:
                raise Failure(f"waited {limit} s for {js}; last value {json.dumps(value)}")
            time.sleep(0.1)
    elif kind == "eval":
        results[text(step, "as")] = driver.script(text(step, "js"))
    elif kind == "tap":
        x, y = number(step, "x"), number(step, "y")
        driver.actions([touch_source("finger1", [("down", x, y, 0), ("pause", 0, 0, 60), ("up", x, y, 0)])])
    elif kind == "drag":
        x, y = number(step, "x"), number(step, "y")
        dx, dy = number(step, "dx"), number(step, "dy")
        spread = number(step, "spread", 120) / 2
        duration = round(number(step, "duration", 400))
        fingers = []
        for index, offset in enumerate((-spread, spread)):
            fingers.append(touch_source(f"finger{index + 1}", [
                ("down", x + offset, y, 0), ("pause", 0, 0, 60),
                ("move", x + offset + dx, y + dy, duration), ("pause", 0, 0, 60), ("up", 0, 0, 0)]))
        driver.actions(fingers)
    elif kind == "type":
        keys = []
        for character in text(step, "text"):
            keys += [{"type": "keyDown", "value": character}, {"type": "keyUp", "value": character}]
        driver.actions([{"type": "key", "id": "keyboard", "actions": keys}])
    elif kind == "viewport":
        width, height = round(number(step, "width")), round(number(step, "height"))
        scale = number(step, "scale", 1)
        driver.set_viewport(width, height, scale)
    elif kind == "screenshot":
        png = base64.b64decode(driver.call("GET", "/screenshot"))
        with open(text(step, "path"), "wb") as picture:
            picture.write(png)
    elif kind == "cpu":
        seconds = number(step, "seconds", 10)
        pids = [(pid, process_kind(pid)) for pid in descendants(driver.process.pid)]
        pids = [(pid, kind) for pid, kind in pids if kind is not None]
        before = {pid: cpu_seconds(pid) for pid, _ in pids}
        time.sleep(seconds)
        used = {}
        for pid, kind in pids:
            after = cpu_seconds(pid)
            if after is not None and before[pid] is not None:
                used.setdefault(kind, []).append(after - before[pid])
        results[text(step, "as")] = {
            "seconds": seconds,
            # The page's renderer is the busiest one; an idle spare renderer may stand beside it.
            "renderer": round(max(used.get("renderer", [0])), 3),
            "byKind": {kind: round(sum(values), 3) for kind, values in used.items()},
            "total": round(sum(sum(values) for values in used.values()), 3),
        }
    elif kind == "closeTab":
        # The page's tab is closed as a user closes it (hidden, then gone); a blank tab takes its
        # place so that the browser, and the driver's session, live on.
        # Minimising the window first hides the page, as a tab being closed is hidden first.
        opened = driver.call("POST", "/window/new", {"type": "tab"})["handle"]
        driver.call("POST", "/window/minimize", {})
        driver.call("DELETE", "/window")
        driver.call("POST", "/window", {"handle": opened})
    elif kind == "console":
        results.setdefault(text(step, "as"), []).extend(driver.console())
    else:
        raise Failure(f"no step {kind!r}")


def steps_from(options):
    if options.steps is not None:
        try:
            steps = json.loads(options.steps)
        except ValueError as error:
            raise Failure(f"--steps is no JSON: {error}") from None
        if not isinstance(steps, list):
            raise Failure("--steps must be a JSON array of steps")
        yield from steps
        return
    for line in sys.stdin:
        if line.strip():
            try:
                yield json.loads(line)
            except ValueError as error:
                raise Failure(f"a step line is no JSON: {error}: {line.strip()[:200]}") from None


def page_state(driver):
    """What the page says of itself, for a failure's report."""
    try:
        return driver.script(
            "window.tarnReceiver ? {state: tarnReceiver.state, lastClose: tarnReceiver.lastClose, "
            "framesDecoded: tarnReceiver.framesDecoded, framesPainted: tarnReceiver.framesPainted, "
            "errors: tarnReceiver.errors} : {url: location.href}")
    except (OSError, Failure) as error:
        return f"unreadable: {error}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", help="a JSON array of steps; without it, one step per line on standard input")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--window", default="1280x800", help="the first window size, WIDTHxHEIGHT")
    options = parser.parse_args()

    def stop(number, _frame):
        raise Stopped(signal.Signals(number).name)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    results = {}
    folder = tempfile.mkdtemp(prefix="tarn-page-driver-")
    driver = None
    code = 0
    try:
        for path in (options.chromedriver, options.chromium):
            if not os.access(path, os.X_OK):
                raise Failure(f"{path} is missing")
        width, height = (int(side) for side in options.window.split("x"))
        driver = Driver(folder)
        driver.start(options.chromedriver, options.chromium, width, height)
        log(f"chromedriver {driver.process.pid} on port {driver.port}, session {driver.session}")
        for index, step in enumerate(steps_from(options), start=1):
            if not isinstance(step, dict):
                raise Failure(f"step {index} is no JSON object")
            try:
                run_step(driver, step, results)
            except Failure as error:
                raise Failure(f"step {index} ({step.get('do')}): {error}") from None
            recorded = step.get("as")
            if isinstance(recorded, str) and recorded in results:
                log(f"step {index} done = {json.dumps(results[recorded])}")
            else:
                log(f"step {index} done")
    except (Failure, Stopped, OSError) as error:
        message = f"stopped by {error}" if isinstance(error, Stopped) else str(error)
        log(f"failed: {message}")
        results["error"] = message
        if driver is not None and driver.session is not None:
            results["page"] = page_state(driver)
            results["consoleAtError"] = driver.console()
        elif driver is not None:
            results["chromedriverLog"] = driver.driver_output()
        code = 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if driver is not None:
            driver.close()
        shutil.rmtree(folder, ignore_errors=True)
    print(json.dumps(results), flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
