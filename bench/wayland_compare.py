#!/usr/bin/env python3
"""The Wayland run of e2e-compare: a private headless GNOME (session bus, PipeWire, WirePlumber,
mutter --headless) with a full-screen window moving on every frame; tarn-send streams it to
tarn-receiver (--no-decode), then a GStreamer pipeline casts the same monitor through the same
Mutter screen cast and encodes it with x264 at the same bit rate (pipewiresrc ! videoconvert !
x264enc tune=zerolatency speed-preset=ultrafast, Constrained Baseline as ultrafast makes it, then
again with CABAC and the 8×8 transform in High profile as tarn-send encodes); then tarn-send again
on a still screen. For each: pictures per second and the sender's CPU seconds per second (utime +
stime of all its threads, from /proc) over the steady window [start + warmup, end - 2 s]. Mutter's
own cost of casting is the same for all and is not counted. Every process is started here and stopped by its PID."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")
BITRATE_KBPS = {"best": 18000, "balanced": 10000, "fast": 6000}


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS


class Lines:
    """A child's standard output, read on a thread: each line with the time it came."""

    def __init__(self, process):
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()

    def wait(self, pattern, limit=30):
        deadline = time.monotonic() + limit
        checked = 0
        with self.changed:
            while True:
                for _, line in self.lines[checked:]:
                    found = re.search(pattern, line)
                    if found:
                        return found
                checked = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or not self.changed.wait(left):
                    if time.monotonic() >= deadline:
                        raise RuntimeError(f"no line matching {pattern!r} in {limit} s")

    def count(self, pattern, start, end):
        with self.changed:
            return sum(1 for at, line in self.lines if start <= at <= end and re.search(pattern, line))


class Desktop:
    def __init__(self, work, size):
        self.started = []  # newest last
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(work, "config"))
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_SOCKET")}
        self.env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="bench-wayland", XDG_SESSION_TYPE="wayland",
                        GSETTINGS_BACKEND="memory", XDG_CONFIG_HOME=os.path.join(work, "config"),
                        XDG_STATE_HOME=os.path.join(work, "config"))
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:path=" + os.path.join(work, "bus")], output=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.start(["pipewire"], log=os.path.join(work, "pipewire.log"))
        for _ in range(100):
            if os.path.exists(os.path.join(runtime, "pipewire-0")):
                break
            time.sleep(0.1)
        self.start(["wireplumber"], log=os.path.join(work, "wireplumber.log"))
        self.start(["mutter", "--headless", "--no-x11", "--wayland-display=bench-wayland", "--virtual-monitor", size],
                   log=os.path.join(work, "mutter.log"))
        for name in ("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop"):
            subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", name], env=self.env, check=True)

    def start(self, argv, output=False, log=None, extra=None):
        env = dict(self.env, **(extra or {}))
        out = subprocess.PIPE if output else (open(log, "w") if log else subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT if log else subprocess.DEVNULL, text=True)
        self.started.append(process)
        return process

    def stop(self, process, grace=5):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.started:
            self.started.remove(process)

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)


def measure(process, frames, seconds, warmup):
    """Pictures per second (`frames()` counts them so far) and CPU seconds per second of
    `process` over the steady window."""
    time.sleep(warmup)
    cpu_start, frames_start, at_start = cpu_seconds(process.pid), frames(), time.monotonic()
    time.sleep(seconds - warmup - 2)
    cpu_end, frames_end, at_end = cpu_seconds(process.pid), frames(), time.monotonic()
    if cpu_start is None or cpu_end is None:
        raise RuntimeError("the sender ended before the window closed")
    span = at_end - at_start
    return (frames_end - frames_start) / span, (cpu_end - cpu_start) / span


def tarn_run(desktop, build, seconds, warmup, quality):
    receiver = desktop.start([os.path.join(build, "tools/tarn-receiver/tarn-receiver"), "--listen", "127.0.0.1:0",
                              "--no-decode", "--once"], output=True)
    received = Lines(receiver)
    port = received.wait(r"^listening: 127\.0\.0\.1:(\d+)").group(1)
    sender = desktop.start([os.path.join(build, "tools/tarn-send/tarn-send"), "--tcp", f"127.0.0.1:{port}",
                            "--quality", quality, "--duration", str(seconds)], output=True)
    Lines(sender).wait(r"capture started")
    # The receiver's summary each second counts the video messages so far.
    fps, cpu = measure(sender, lambda: last_video(received), seconds, warmup)
    desktop.stop(sender)
    desktop.stop(receiver)
    return fps, cpu


def last_video(lines):
    with lines.changed:
        for _, line in reversed(lines.lines):
            found = re.search(r"^summary: t=[\d.]+ video=(\d+)", line)
            if found:
                return int(found.group(1))
    return 0


def gstreamer_run(desktop, seconds, warmup, quality, high=False):
    cast = desktop.start(["/usr/bin/python3", os.path.join(HERE, "wayland_cast.py")], output=True)
    node = Lines(cast).wait(r"^node (\d+)").group(1)
    pipeline = ["gst-launch-1.0", "-v", "pipewiresrc", f"path={node}", "do-timestamp=true", "!", "videoconvert", "!",
                "video/x-raw,format=I420", "!", "x264enc", "tune=zerolatency", "speed-preset=ultrafast",
                f"bitrate={BITRATE_KBPS[quality]}"]
    if high:
        # What tarn-send's encoder does on top of ultrafast: CABAC and the 8×8 transform, High profile.
        pipeline += ["option-string=cabac=1:8x8dct=1", "!", "video/x-h264,profile=high"]
    pipeline += ["!", "fakesink", "name=out", "silent=false", "sync=false"]
    gst = desktop.start(pipeline, output=True)
    lines = Lines(gst)
    lines.wait(r"out.*chain", limit=30)
    fps, cpu = measure(gst, lambda: lines.count(r"out.*chain", 0, time.monotonic()), seconds, warmup)
    desktop.stop(gst)
    desktop.stop(cast)
    return fps, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--quality", default="best", choices=sorted(BITRATE_KBPS))
    parser.add_argument("--seconds", type=int, default=12)
    parser.add_argument("--static-seconds", type=int, default=12)
    parser.add_argument("--warmup", type=int, default=2)
    options = parser.parse_args()
    for tool in ("mutter", "pipewire", "wireplumber", "dbus-daemon", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(f"wayland-compare: {tool} is missing; run scripts/bootstrap bench")
    work = tempfile.mkdtemp(prefix="tarn-wayland-compare-")
    desktop = None
    try:
        desktop = Desktop(work, options.size)
        motion = desktop.start(["/usr/bin/python3", os.path.join(HERE, "wayland_motion.py")], output=True,
                               extra={"GDK_BACKEND": "wayland"})
        Lines(motion).wait(r"^shown")
        time.sleep(1)
        tarn_fps, tarn_cpu = tarn_run(desktop, options.build, options.seconds, options.warmup, options.quality)
        gst_fps, gst_cpu = gstreamer_run(desktop, options.seconds, options.warmup, options.quality)
        high_fps, high_cpu = gstreamer_run(desktop, options.seconds, options.warmup, options.quality, high=True)
        desktop.stop(motion)
        time.sleep(1)
        _, still_cpu = tarn_run(desktop, options.build, options.static_seconds, options.warmup, options.quality)
        load = open("/proc/loadavg").read().split()[:3]
        print(f"wayland {options.size} {options.quality}, load {' '.join(load)}")
        print("| sender | fps | CPU s/s | CPU ms/frame |")
        print("|---|---|---|---|")
        for name, fps, cpu in (("tarn-send", tarn_fps, tarn_cpu), ("GStreamer x264enc", gst_fps, gst_cpu),
                               ("GStreamer x264enc, High as tarn-send's", high_fps, high_cpu)):
            per_frame = f"{cpu / fps * 1000:.1f}" if fps else "-"
            print(f"| {name} | {fps:.1f} | {cpu:.3f} | {per_frame} |")
        print(f"| tarn-send, still screen | - | {still_cpu:.4f} | - |")
        if gst_fps and high_fps and tarn_fps:
            print(f"CPU per frame, tarn-send / GStreamer: {(tarn_cpu / tarn_fps) / (gst_cpu / gst_fps):.2f}; "
                  f"against the High pipeline: {(tarn_cpu / tarn_fps) / (high_cpu / high_fps):.2f}")
    finally:
        if desktop:
            desktop.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
