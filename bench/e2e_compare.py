#!/usr/bin/env python3
"""Helpers for bench/e2e-compare: a time-stamping MPEG-TS reader, per-phase figures and the table.

  e2e_compare.py ts-reader PORT_FILE STAMPS_FILE
      Listens on 127.0.0.1 (a free port, written to PORT_FILE), takes one connection carrying
      MPEG-TS and writes one line per video access unit: "PTS ARRIVAL BYTES", PTS in 90 kHz
      ticks, ARRIVAL the Unix time at which the unit's last byte was read, BYTES those of the
      MPEG-TS packets (188 each) that carried it.
  e2e_compare.py tarn-phase ... / ffmpeg-phase ...
      Reduces one phase to one JSON line (appended to --results).
  e2e_compare.py table RESULTS
      Prints the comparison table.
"""

import argparse
import json
import math
import os
import re
import socket
import sys
import time

TS_PACKET = 188
PTS_MODULUS = 1 << 33


def ts_reader(port_file, stamps_file):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(f"{server.getsockname()[1]}\n")
    os.rename(temporary, port_file)
    connection, _ = server.accept()
    server.close()
    out = open(stamps_file, "w", buffering=1)
    video_pid = None
    # The open PES: [pts, bytes still to come or None when its length is not given, last read time,
    # bytes of the packets that carried it so far]
    current = None

    def finish():
        nonlocal current
        if current is not None and current[0] is not None:
            out.write(f"{current[0]} {current[2]:.6f} {current[3]}\n")
        current = None

    pending = b""
    while True:
        data = connection.recv(1 << 20)
        now = time.time()
        if not data:
            break
        pending += data
        whole = len(pending) - len(pending) % TS_PACKET
        buffer = memoryview(pending)
        for i in range(0, whole, TS_PACKET):
            if buffer[i] != 0x47:
                sys.exit("ts-reader: lost MPEG-TS packet sync")
            flags = buffer[i + 1]
            pid = ((flags & 0x1F) << 8) | buffer[i + 2]
            if video_pid is not None and pid != video_pid:
                continue
            control = (buffer[i + 3] >> 4) & 3
            start = i + 4
            if control & 2:
                start += 1 + buffer[i + 4]
            if not control & 1 or start >= i + TS_PACKET:
                continue
            payload = buffer[start:i + TS_PACKET]
            if flags & 0x40:  # a PES starts here
                if len(payload) < 14 or payload[0] != 0 or payload[1] != 0 or payload[2] != 1:
                    continue
                if not 0xE0 <= payload[3] <= 0xEF:
                    continue
                video_pid = pid
                finish()
                length = (payload[4] << 8) | payload[5]
                pts = None
                if payload[7] & 0x80:
                    p = payload[9:14]
                    pts = ((p[0] >> 1) & 7) << 30 | p[1] << 22 | (p[2] >> 1) << 15 | p[3] << 7 | p[4] >> 1
                remaining = length - (len(payload) - 6) if length else None
                current = [pts, remaining, now, TS_PACKET]
            elif current is not None:
                current[2] = now
                current[3] += TS_PACKET
                if current[1] is not None:
                    current[1] -= len(payload)
            if current is not None and current[1] is not None and current[1] <= 0:
                finish()
        buffer.release()
        pending = pending[whole:]
    finish()
    out.close()


def nearest_rank(sorted_values, fraction):
    if not sorted_values:
        return None
    rank = max(1, math.ceil(fraction * len(sorted_values)))
    return sorted_values[rank - 1]


def cpu_rate(args):
    if args.cpu_begin is None or args.cpu_end is None or args.t2 <= args.t1:
        return None
    return (args.cpu_end - args.cpu_begin) / args.clock_ticks / (args.t2 - args.t1)


def xvfb_rate(args):
    if args.xvfb_begin is None or args.xvfb_end is None or args.t2 <= args.t1:
        return None
    return (args.xvfb_end - args.xvfb_begin) / args.clock_ticks / (args.t2 - args.t1)


def tarn_phase(args):
    """fps from the receiver's cumulative "summary: t=.. video=N" lines inside the steady window
    (t counts from the receiver's start, at --receiver-start); latency from its JSON summary."""
    counts = []
    with open(args.receiver_out) as f:
        for line in f:
            m = re.match(r"summary: t=([0-9.]+) video=(\d+) bytes=(\d+)", line)
            if m:
                counts.append((args.receiver_start + float(m.group(1)), int(m.group(2)), int(m.group(3))))
    inside = [c for c in counts if args.t1 <= c[0] <= args.t2]
    fps = None
    bytes_per_second = None
    if len(inside) >= 2 and inside[-1][0] > inside[0][0]:
        fps = (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])
        bytes_per_second = (inside[-1][2] - inside[0][2]) / (inside[-1][0] - inside[0][0])
    result = {"sender": "tarn-send", "phase": args.phase, "size": args.size, "fps": fps,
              "bytes": bytes_per_second, "cpu": cpu_rate(args), "xvfb": xvfb_rate(args), "load": args.load}
    try:
        with open(args.summary_json) as f:
            summary = json.load(f)
        latency = summary.get("latency", {})
        for key, name in (("arrivalCap", "arrival"), ("sndCap", "snd")):
            figures = latency.get(key, {})
            if figures.get("count", 0) > 0:
                result[name] = [figures["p50"], figures["p95"], figures["max"]]
        result["frames"] = summary.get("video")
        if summary.get("errors"):
            result["note"] = f"the receiver counted {summary['errors']} malformed messages"
        if "decoded" in summary:
            result["decode"] = f"{summary['decoded']} decoded, {summary['decodeErrors']} decode errors"
    except (OSError, ValueError) as error:
        result["note"] = f"no receiver summary ({error})"
    append(args.results, result)


def ffmpeg_phase(args):
    """fps from the access units that arrived inside the steady window; latency = arrival − grab
    (the x11grab wall-clock stamp carried as PTS) over every unit of the run."""
    stamps = []
    with open(args.stamps) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                stamps.append((int(parts[0]), float(parts[1]), int(parts[2])))
    inside = [s for s in stamps if args.t1 <= s[1] <= args.t2]
    length = args.t2 - args.t1
    result = {"sender": "ffmpeg", "phase": args.phase, "size": args.size,
              "fps": len(inside) / length if length > 0 else None,
              "bytes": sum(s[2] for s in inside) / length if length > 0 else None,
              "cpu": cpu_rate(args), "xvfb": xvfb_rate(args), "load": args.load, "frames": len(stamps)}
    # Modulo the PTS's 33 bits, centred on zero: a grab stamped a hair after its arrival's clock
    # reading is a latency of about 0, not of 2^33 ticks.
    half = PTS_MODULUS // 2
    latencies = sorted(((round(arrival * 90000) - pts + half) % PTS_MODULUS - half) / 90.0 for pts, arrival, _ in stamps)
    if latencies and latencies[len(latencies) // 2] < 10_000:
        result["arrival"] = [nearest_rank(latencies, 0.5), nearest_rank(latencies, 0.95), latencies[-1]]
    elif latencies:
        result["note"] = "PTS is not the grab's wall-clock time; no latency"
    gaps = sorted(b[1] - a[1] for a, b in zip(inside, inside[1:]))
    if gaps:
        result["gapMedianMs"] = 1000 * nearest_rank(gaps, 0.5)
        result["gapsUnder1ms"] = sum(1 for g in gaps if g < 0.001) / len(gaps)
    append(args.results, result)


def append(path, result):
    with open(path, "a") as f:
        f.write(json.dumps(result) + "\n")


def number(value, digits):
    return "n/a" if value is None else f"{value:.{digits}f}"


def triple(values, digits=0):
    return "n/a" if not values else "/".join(f"{v:.{digits}f}" for v in values)


PHASES = ("moving", "static", "typing")


def table(results_path):
    rows = [json.loads(line) for line in open(results_path) if line.strip()]
    for size in dict.fromkeys(r["size"] for r in rows):
        print(f"\n== {size} ==")
        by = {(r["sender"], r["phase"]): r for r in rows if r["size"] == size}
        for r in rows:
            if r["size"] == size:
                print(f"load average before {r['sender']} {r['phase']}: {r['load']}")
        header = ("sender", "phase", "fps", "CPU s/s", "CPU ms/frame", "kB/s", "snd-cap ms p50/p95/max",
                  "arrival-cap ms p50/p95/max", "Xvfb s/s")
        lines = [header]
        for phase in PHASES:
            for sender in ("tarn-send", "ffmpeg"):
                r = by.get((sender, phase))
                if r is None:
                    continue
                per_frame = None
                if r.get("cpu") is not None and r.get("fps"):
                    per_frame = 1000 * r["cpu"] / r["fps"]
                kilobytes = None if r.get("bytes") is None else r["bytes"] / 1000
                digits = 0 if sender == "tarn-send" else 1
                lines.append((sender, phase, number(r.get("fps"), 1), number(r.get("cpu"), 3), number(per_frame, 2),
                              number(kilobytes, 1), triple(r.get("snd")), triple(r.get("arrival"), digits),
                              number(r.get("xvfb"), 3)))
        widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
        for line in lines:
            print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())

        def ratio(phase, key):
            a = by.get(("tarn-send", phase), {}).get(key)
            b = by.get(("ffmpeg", phase), {}).get(key)
            return None if a is None or not b else a / b

        shown = [p for p in PHASES if ("tarn-send", p) in by]
        print("tarn-send / ffmpeg, CPU: " + ", ".join(f"{p} {number(ratio(p, 'cpu'), 2)}" for p in shown) +
              "; bytes: " + ", ".join(f"{p} {number(ratio(p, 'bytes'), 2)}" for p in shown))
        for r in rows:
            if r["size"] == size and r.get("note"):
                print(f"note: {r['sender']} {r['phase']}: {r['note']}")
            if r["size"] == size and r.get("decode"):
                print(f"tarn-receiver {r['phase']}: {r['frames']} video messages, {r['decode']}")
        ff = by.get(("ffmpeg", "moving"), {})
        if "gapMedianMs" in ff:
            print(f"ffmpeg arrivals (moving): median gap {ff['gapMedianMs']:.1f} ms, "
                  f"{100 * ff['gapsUnder1ms']:.0f}% of gaps under 1 ms (batched arrivals would show here)")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    reader = sub.add_parser("ts-reader")
    reader.add_argument("port_file")
    reader.add_argument("stamps_file")
    for name in ("tarn-phase", "ffmpeg-phase"):
        phase = sub.add_parser(name)
        phase.add_argument("--results", required=True)
        phase.add_argument("--phase", required=True)
        phase.add_argument("--size", required=True)
        phase.add_argument("--load", required=True)
        phase.add_argument("--t1", type=float, required=True)
        phase.add_argument("--t2", type=float, required=True)
        phase.add_argument("--cpu-begin", type=int)
        phase.add_argument("--cpu-end", type=int)
        phase.add_argument("--xvfb-begin", type=int)
        phase.add_argument("--xvfb-end", type=int)
        phase.add_argument("--clock-ticks", type=float, default=100)
        if name == "tarn-phase":
            phase.add_argument("--receiver-out", required=True)
            phase.add_argument("--receiver-start", type=float, required=True)
            phase.add_argument("--summary-json", required=True)
        else:
            phase.add_argument("--stamps", required=True)
    show = sub.add_parser("table")
    show.add_argument("results")
    args = parser.parse_args()
    if args.command == "ts-reader":
        ts_reader(args.port_file, args.stamps_file)
    elif args.command == "tarn-phase":
        tarn_phase(args)
    elif args.command == "ffmpeg-phase":
        ffmpeg_phase(args)
    else:
        table(args.results)


if __name__ == "__main__":
    main()
