#!/usr/bin/python3
"""The sender's cost with a browser as the receiver against tarn-receiver at the same size.

On one private Xvfb of SIZE with a moving picture (tarn-motion), tarn-display --headless streams in
mirror mode twice for SECONDS each: once to headless Chromium on the receiver page (driven by
tests/integration/browser/page_driver.py over TLS on loopback), once to tarn-receiver (decoding) as
the manual target. Printed for each: the sender's CPU seconds per second and the frames per second
the receiving side decoded; for the page also its capture-to-paint latency (p50/p95: the frame's
capture time against the page's clock, corrected by its pings, when the frame is drawn) and
Chromium's CPU by process kind, for tarn-receiver its CPU. The sender may be pinned to cores
(--sender-cores 2,3) so that its figure stands for a 2-core machine.

  bench/browser_compare.py --build build/release --size 1920x1080 --seconds 20 --sender-cores 2,3
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER = os.path.join(ROOT, "tests", "integration", "browser", "page_driver.py")
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return None


def wait_for(path, pattern, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as text:
                for line in text:
                    found = re.search(pattern, line)
                    if found:
                        return found
        except OSError:
            pass
        time.sleep(0.1)
    raise SystemExit(f"browser_compare: no line matching {pattern!r} in {path} within {timeout}s")


class World:
    """A private display, a moving picture and a folder; every process stopped by its PID."""

    def __init__(self, build, size, keep):
        self.build = build
        self.folder = tempfile.mkdtemp(prefix="browser-compare-")
        self.keep = keep
        self.children = []
        read, write = os.pipe()
        self.xvfb = self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-noreset",
                                "-nolisten", "tcp"], pass_fds=(write,), log="xvfb.log")
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("browser_compare: Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.start([os.path.join(build, "tools", "tarn-motion", "tarn-motion")], log="motion.log")
        wait_for(os.path.join(self.folder, "motion.log"), r"^motion:", 20)

    def start(self, command, log, env=None, pass_fds=(), cores=None):
        if cores:
            command = ["taskset", "-c", cores] + command
        output = open(os.path.join(self.folder, log), "w")
        environment = dict(env or os.environ)
        if hasattr(self, "display"):
            environment["DISPLAY"] = self.display
        child = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, env=environment, pass_fds=pass_fds,
                                 start_new_session=True)
        self.children.append(child)
        return child

    def stop(self, child, timeout=15):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def close(self):
        for child in reversed(self.children):
            self.stop(child)
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def home(self, name, preferences):
        home = os.path.join(self.folder, name)
        for sub in ("config/TarnDisplay", "data", "cache", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        with open(os.path.join(home, "config", "TarnDisplay", "preferences.json"), "w") as file:
            json.dump(preferences, file)
        return {"PATH": os.environ["PATH"], "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_RUNTIME_DIR": os.path.join(home, "runtime"), "LANG": "C.UTF-8"}

    def display_program(self, name, preferences, extra, cores):
        return self.start([os.path.join(self.build, "src", "app", "tarn-display"), "--headless"] + extra,
                          log=f"{name}.log", env=self.home(name, preferences), cores=cores)


def browser_phase(world, options, width, height):
    sender = world.display_program("browser", {"mode": "mirror", "quality": "best"}, ["--browser"], options.sender_cores)
    found = wait_for(os.path.join(world.folder, "browser.log"), r"^browser: https://[^/]*:(\d+)/#t=(\S+)", 30)
    url = f"https://127.0.0.1:{found.group(1)}/?autostart=1#t={found.group(2)}"
    steps = [{"do": "open", "url": url},
             {"do": "wait", "until": "tarnReceiver.framesDecoded >= 60", "timeout": 60},
             {"do": "eval", "js": "tarnReceiver.framesDecoded", "as": "decodedBefore"},
             {"do": "cpu", "seconds": options.seconds, "as": "chromium"},
             {"do": "eval", "js": "tarnReceiver.framesDecoded", "as": "decodedAfter"},
             {"do": "eval", "js": "[tarnReceiver.width, tarnReceiver.height]", "as": "size"},
             {"do": "eval", "js": "[tarnReceiver.latency.p50(), tarnReceiver.latency.p95(), "
                                  "tarnReceiver.latency.samples.length]", "as": "latency"}]
    driver = subprocess.Popen(["/usr/bin/python3", DRIVER, "--window", f"{width}x{height}", "--steps", json.dumps(steps)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    # The sender's window of measurement is the driver's cpu step: from the decodedBefore step on.
    begin = None
    for line in driver.stderr:
        if begin is None and "step 3 done" in line:
            begin = (time.monotonic(), cpu_seconds(sender.pid))
        if "step 4 done" in line:
            end = (time.monotonic(), cpu_seconds(sender.pid))
            break
    else:
        raise SystemExit("browser_compare: the page did not get going: " + driver.stdout.read())
    output, _ = driver.communicate(timeout=60)
    results = json.loads(output)
    world.stop(sender)
    elapsed = end[0] - begin[0]
    return {
        "receiver": "headless Chromium page",
        "size": results["size"],
        "sender CPU s/s": round((end[1] - begin[1]) / elapsed, 3),
        "frames/s": round((results["decodedAfter"] - results["decodedBefore"]) / elapsed, 1),
        "page capture→paint p50/p95 ms": [round(v, 1) for v in results["latency"][:2]],
        "Chromium CPU s/s": {k: round(v / elapsed, 3) for k, v in results["chromium"]["byKind"].items()},
    }


def receiver_phase(world, options):
    summary = os.path.join(world.folder, "summary.json")
    receiver = world.start([os.path.join(world.build, "tools", "tarn-receiver", "tarn-receiver"), "--listen",
                            "127.0.0.1:0", "--summary-json", summary], log="receiver.log")
    port = wait_for(os.path.join(world.folder, "receiver.log"), r"^listening: .*:(\d+)$", 20).group(1)
    sender = world.display_program("receiver", {"mode": "mirror", "quality": "best", "host": "127.0.0.1", "port": port},
                                   [], options.sender_cores)
    wait_for(os.path.join(world.folder, "receiver.log"), r"decoded=[1-9]", 30)
    time.sleep(2)
    begin = (time.monotonic(), cpu_seconds(sender.pid), cpu_seconds(receiver.pid))
    time.sleep(options.seconds)
    end = (time.monotonic(), cpu_seconds(sender.pid), cpu_seconds(receiver.pid))
    elapsed = end[0] - begin[0]
    lines = open(os.path.join(world.folder, "receiver.log"), errors="replace").read().splitlines()
    rates = [float(m.group(1)) for m in (re.search(r"fps=([0-9.]+)", l) for l in lines[-int(options.seconds):]) if m]
    world.stop(sender)
    world.stop(receiver)
    return {
        "receiver": "tarn-receiver (decoding)",
        "sender CPU s/s": round((end[1] - begin[1]) / elapsed, 3),
        "frames/s": round(sum(rates) / len(rates), 1) if rates else None,
        "tarn-receiver CPU s/s": round((end[2] - begin[2]) / elapsed, 3),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--sender-cores", default=None, help="taskset core list for tarn-display, e.g. 2,3")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs) and print it")
    options = parser.parse_args()
    width, height = (int(v) for v in options.size.split("x"))
    world = World(options.build, options.size, options.keep)
    try:
        rows = [browser_phase(world, options, width, height), receiver_phase(world, options)]
    finally:
        world.close()
    for row in rows:
        print("browser_compare: " + json.dumps(row, ensure_ascii=False))
    if options.keep:
        print("browser_compare: logs in " + world.folder)


if __name__ == "__main__":
    main()
