#!/usr/bin/env python3
"""Real-time figures of extend mode, tarn-send against tarn-receiver on a private X.org server with
the dummy driver (a spare output per screen, as on a graphics card with free connectors).

  extend_figures.py BUILD_DIR [--size 2388x1668] [--seconds 6]

Prints, one line each:
  hello to first frame      milliseconds from the receiver's hello to its first decoded picture
  rebuild on rotation       milliseconds from "reconfiguring for" to the turned screen's capture
  extend fps / cpu          decoded frames per second and tarn-send's CPU (cores) of a moving picture
  mirror fps / cpu          the same for mirror mode of a main monitor of that size

The integration tests check that these happen at all; how fast is measured here.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session_figures import Child  # noqa: E402

XORG_CONFIG = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
"""


def start_xorg(folder):
    config = os.path.join(folder, "xorg.conf")
    with open(config, "w") as file:
        file.write(XORG_CONFIG)
    os.makedirs(os.path.join(folder, "conf.d"), exist_ok=True)
    read, write = os.pipe()
    xorg = subprocess.Popen(["Xorg", "-displayfd", str(write), "-config", config, "-configdir", os.path.join(folder, "conf.d"),
                             "-noreset", "-nolisten", "tcp", "-logfile", os.path.join(folder, "x.log")],
                            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        return xorg, ":" + numbers.readline().strip()


def set_main(env, width, height):
    name = f"main-{width}x{height}"
    clock = (width + 160) * (height + 40) * 60 / 1e6
    run = lambda *arguments: subprocess.run(["xrandr", *arguments], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("--newmode", name, f"{clock:.2f}", *map(str, [width, width + 48, width + 80, width + 160, height, height + 3, height + 8, height + 40]))
    run("--addmode", "DUMMY0", name)
    run("--output", "DUMMY0", "--mode", name, "--pos", "0x0", "--fb", f"{width}x{height}")


def stamp(line):
    found = re.match(r"\[(\d+):(\d+):(\d+\.\d+)\]", line)
    return int(found[1]) * 3600 + int(found[2]) * 60 + float(found[3]) if found else None


def session(build, env, folder, size, mode, seconds, receiver_steps=(), moving=True):
    """One session to its end; the receiver's summary, tarn-send's lines and its CPU seconds."""
    summary = os.path.join(folder, "summary.json")
    steps = [argument for step in receiver_steps for argument in ("--send", step)]
    receiver = Child([f"{build}/tools/tarn-receiver/tarn-receiver", "--listen", "127.0.0.1:0", "--once", "--hello-size", size,
                      "--summary-json", summary, *steps], env)
    sender = Child([f"{build}/tools/tarn-send/tarn-send", "--tcp", f"127.0.0.1:{receiver.port()}", "--mode", mode,
                    "--duration", str(seconds)], env)
    sender.wait_for(lambda line: "capture started" in line)
    motion = None
    if moving:
        # Started once the screen exists, so that its window covers the new screen too.
        motion = Child([f"{build}/tools/tarn-motion/tarn-motion"], env)
        motion.wait_for(lambda line: line.startswith("motion: "))
    sender.wait_for(lambda line: False, limit=seconds + 30)
    _, _, usage = os.wait4(sender.process.pid, 0)
    sender.process.returncode = 0  # reaped above
    receiver.process.wait(timeout=30)
    if motion:
        motion.stop()
    with open(summary) as file:
        result = json.load(file)
    return result, [line for _, line in sender.lines], usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--size", default="2388x1668")
    parser.add_argument("--seconds", type=int, default=6)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    width, height = map(int, options.size.split("x"))
    with tempfile.TemporaryDirectory(prefix="tarn-extend-figures-") as folder:
        xorg, display = start_xorg(folder)
        env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=folder, XDG_STATE_HOME=folder)
        try:
            set_main(env, 1920, 1080)
            first, _, _ = session(build, env, folder, options.size, "extend", 3, moving=False)
            print(f"hello to first frame      {first['firstVideoAfterMillis'][0]} ms")
            _, lines, _ = session(build, env, folder, options.size, "extend", 5, ["at 2 hello rotated"], moving=False)
            began = next((stamp(line) for line in lines if "reconfiguring for" in line), None)
            ended = next((stamp(line) for line in lines if f"capture started: {height}x{width}" in line), None)
            print(f"rebuild on rotation       {(ended - began) * 1000:.0f} ms" if began and ended else "rebuild on rotation       none")
            extend, _, cpu = session(build, env, folder, options.size, "extend", options.seconds)
            print(f"extend fps / cpu          {extend['decoded'] / options.seconds:.1f} frames/s, {cpu / options.seconds:.2f} cores ({options.size}, best)")
            set_main(env, width, height)
            mirror, _, cpu = session(build, env, folder, options.size, "mirror", options.seconds)
            print(f"mirror fps / cpu          {mirror['decoded'] / options.seconds:.1f} frames/s, {cpu / options.seconds:.2f} cores ({options.size}, best)")
        finally:
            xorg.terminate()
            xorg.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
