#!/usr/bin/env python3
"""Real-time figures of whole sessions, tarn-send against tarn-receiver on a private Xvfb.

  session_figures.py BUILD_DIR [--size 1920x1080]

Prints, one line each:
  mirror frame rate         decoded frames per second of a moving screen (tarn-motion)
  keyframe answer           milliseconds from each keyframe request to the IDR that answers it
  replay after reconnect    milliseconds from a redial of a still screen to its first picture
  silent receiver redial    seconds from connecting to the redial after the receiver went silent
  refused receiver end      seconds from the receiver's death to the end of the session

The integration tests check only what holds on any machine (a frame decoded, an IDR after each
request, a redial, a session that ends); how fast is measured here, and the rules behind it are
timed in virtual time by the unit tests.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time


class Child:
    """A program with its standard output read line by line, each line with its arrival time."""

    def __init__(self, arguments, env):
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.lines = []

    def wait_for(self, test, limit=30):
        deadline = time.monotonic() + limit
        for stamp, line in self.lines:
            if test(line):
                return stamp, line
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                return None
            stamp = time.monotonic()
            self.lines.append((stamp, line.rstrip("\n")))
            if test(self.lines[-1][1]):
                return self.lines[-1]
        return None

    def port(self):
        found = self.wait_for(lambda line: line.startswith("listening: "))
        return int(found[1].rsplit(":", 1)[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def start_xvfb(size):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-noreset", "-nolisten", "tcp"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        return xvfb, ":" + numbers.readline().strip()


def stream(build, env, folder, receiver_arguments, seconds):
    """Runs one receiver and one sender to their ends; returns the receiver's summary."""
    summary = os.path.join(folder, "summary.json")
    receiver = Child([f"{build}/tools/tarn-receiver/tarn-receiver", "--listen", "127.0.0.1:0", "--summary-json", summary]
                     + receiver_arguments, env)
    sender = Child([f"{build}/tools/tarn-send/tarn-send", "--tcp", f"127.0.0.1:{receiver.port()}", "--duration", seconds], env)
    sender.process.wait(timeout=60)
    receiver.process.wait(timeout=30)
    with open(summary) as file:
        return json.load(file)


def silent_redial(build, env):
    receiver = Child([f"{build}/tools/tarn-receiver/tarn-receiver", "--listen", "127.0.0.1:0", "--send", "at 0.5 raw-header 0"], env)
    sender = Child([f"{build}/tools/tarn-send/tarn-send", "--tcp", f"127.0.0.1:{receiver.port()}", "--duration", "20"], env)
    first = receiver.wait_for(lambda line: line.startswith("connected:"))
    count = [0]
    second = receiver.wait_for(lambda line: line.startswith("connected:") and (count.__setitem__(0, count[0] + 1) or count[0] == 2))
    sender.process.send_signal(signal.SIGINT)
    sender.process.wait(timeout=10)
    receiver.stop()
    return second[0] - first[0] if first and second else None


def refused_end(build, env):
    receiver = Child([f"{build}/tools/tarn-receiver/tarn-receiver", "--listen", "127.0.0.1:0"], env)
    sender = Child([f"{build}/tools/tarn-send/tarn-send", "--tcp", f"127.0.0.1:{receiver.port()}"], env)
    sender.wait_for(lambda line: line.startswith("status: Connected to"))
    receiver.stop()
    lost = time.monotonic()
    sender.process.wait(timeout=30)
    return time.monotonic() - lost


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--size", default="1920x1080")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    xvfb, display = start_xvfb(options.size)
    env = dict(os.environ, DISPLAY=display)
    motion = None
    try:
        with tempfile.TemporaryDirectory(prefix="tarn-session-figures-") as folder:
            motion = Child([f"{build}/tools/tarn-motion/tarn-motion"], env)
            motion.wait_for(lambda line: line.startswith("motion: "))
            moving = stream(build, env, folder, ["--once", "--send", "at 1.5 kf", "--send", "at 2.5 kf"], "4")
            print(f"mirror frame rate         {moving['decoded'] / 4:.1f} frames/s ({moving['decoded']} in 4 s, {options.size})")
            print(f"keyframe answer           {', '.join(str(m) for m in moving['keyframeAnswerMillis'])} ms")
            motion.stop()
            motion = Child([f"{build}/tools/tarn-motion/tarn-motion", "--static"], env)
            motion.wait_for(lambda line: line.startswith("motion: "))
            still = stream(build, env, folder, ["--duration", "8", "--send", "at 2 close"], "7")
            replay = still["firstVideoAfterMillis"]
            print(f"replay after reconnect    {replay[1] if len(replay) > 1 else 'none'} ms")
            redial = silent_redial(build, env)
            print(f"silent receiver redial    {redial:.2f} s" if redial is not None else "silent receiver redial    none")
            print(f"refused receiver end      {refused_end(build, env):.2f} s")
    finally:
        if motion:
            motion.stop()
        xvfb.terminate()
        xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
