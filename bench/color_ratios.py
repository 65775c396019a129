#!/usr/bin/env python3
"""Reads the JSON output of

    bench_color --benchmark_filter='WholeImage/depth:2/setting:[1-4]/|PureCompute' \
                --benchmark_out=run.json --benchmark_out_format=json

and prints the ratios the two films are held to, each from this one run: the fastest
repetition of every case (noise only adds time) and its largest render peak.

    color_ratios.py run.json [more.json ...]
"""
import json
import re
import sys

TYPICAL_COLOUR, HEAVY_COLOUR, TYPICAL_BW, HEAVY_BW = 1, 2, 3, 4
LOOKS = {TYPICAL_COLOUR: "typical colour", TYPICAL_BW: "typical B&W",
         HEAVY_COLOUR: "heavy colour", HEAVY_BW: "heavy B&W"}


def read(path):
    """{(setting, threads): {rate, peak}} and {threads: compute rate} from the
    per-repetition rows (threads 0 is all the machine's threads)."""
    with open(path) as f:
        data = json.load(f)
    renders, compute, all_threads = {}, {}, 0
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["name"]
        m = re.search(r"WholeImage/depth:2/setting:(\d)/threads:(\d+)/", name)
        if m:
            key = (int(m.group(1)), int(m.group(2)))
            r = renders.setdefault(key, {"rate": 0.0, "peak": 0.0})
            r["rate"] = max(r["rate"], b["MPix/s"])
            r["peak"] = max(r["peak"], b["renderPeakMB"])
            if key[1] == 0:
                all_threads = int(b["threads"])
            continue
        m = re.search(r"PureComputeLoop/threads:(\d+)/", name)
        if m:
            t = int(m.group(1))
            compute[t] = max(compute.get(t, 0.0), b["Mvalues/s"])
    return renders, compute, all_threads


def report(path):
    renders, compute, all_threads = read(path)
    rate = lambda look, t: renders[(look, t)]["rate"]
    peak = lambda look, t: renders[(look, t)]["peak"]
    compute_speedup = compute[0] / compute[1]
    rows = []

    def target(text, value, holds):
        rows.append("  %-58s %6.2f  %s" % (text, value, "holds" if holds else "SHORT"))

    for t, label in ((1, "1 thread"), (0, "%d threads" % all_threads)):
        target("typical colour / typical B&W MP/s, %s (>= 0.7)" % label,
               rate(TYPICAL_COLOUR, t) / rate(TYPICAL_BW, t), rate(TYPICAL_COLOUR, t) / rate(TYPICAL_BW, t) >= 0.7)
    for look in (TYPICAL_COLOUR, TYPICAL_BW):
        v = rate(look, 0) / rate(look, 1) / compute_speedup
        target("%s speed-up / compute loop's (>= 0.8)" % LOOKS[look], v, v >= 0.8)
    for look in (HEAVY_COLOUR, HEAVY_BW):
        v = rate(look, 0) / rate(look, 1) / all_threads
        target("%s speed-up / ideal (>= 0.5)" % LOOKS[look], v, v >= 0.5)
    for heavy, typical in ((HEAVY_COLOUR, TYPICAL_COLOUR), (HEAVY_BW, TYPICAL_BW)):
        worst = max(peak(heavy, t) / peak(typical, t) for t in (1, 4, 0))
        target("%s / %s render peak, largest of 1/4/all (<= 3)" % (LOOKS[heavy], LOOKS[typical]),
               worst, worst <= 3.0)
    print(path)
    print("\n".join(rows))
    print("  compute loop speed-up %.2f" % compute_speedup)
    for look in (TYPICAL_COLOUR, TYPICAL_BW, HEAVY_COLOUR, HEAVY_BW):
        print("  %-15s MP/s 1/4/all %s   peak MB %s" % (
            LOOKS[look], " / ".join("%.1f" % rate(look, t) for t in (1, 4, 0)),
            " / ".join("%.0f" % peak(look, t) for t in (1, 4, 0))))


if __name__ == "__main__":
    for p in sys.argv[1:]:
        report(p)
