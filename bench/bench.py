#!/usr/bin/python3
"""The benchmark of vowel_case_filter, against the least that its design can cost and against tr:

  bench.py --program PATH --floor PATH --live PATH --records FOLDER [--bytes N] [--runs N]
           [--samples N] [--build FOLDER] [--report-only]

Each measurement is a tool's, kept as a record in FOLDER: hyperfine times each command over the
same random bytes into /dev/null, a file and a pipe to cat, after a warm-up run (throughput.*.json);
bench_live (live.cpp) measures what hyperfine cannot, byte by byte between two pipes: single-byte
round trips, a burst, whether the first byte comes before the input ends, and the peak memory
(live.json); and the cost check (tests/cost.sh) counts the user-space instructions per byte, in an
optimised build (--build) only. The report is made from the records alone: two Markdown tables on
standard output and, where gnuplot is installed, time_ratios.svg and round_trip.svg in FOLDER,
drawn from the data files beside them; --report-only makes it again from the records that FOLDER
holds. Measuring never prints, and printing never measures.
"""
import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "release"))
from releaser.project import install_hint  # noqa: E402, the one helper of Python's that names a package

SINKS = {"/dev/null": "> /dev/null", "file": "> {output}", "pipe to cat": "| cat > /dev/null"}
MAPPING = bytes.maketrans(b"aeiouAEIOU", b"AEIOUaeiou")
SOURCE = Path(__file__).resolve().parent.parent


def commands(arguments):
    """The commands by name, in the tables' order; the reference has no throughput runs."""
    return {"vowel_case_filter": [arguments.program],
            "floor: read 4 KiB, write(2) per byte": [arguments.floor],
            "stdbuf -o0 tr": ["stdbuf", "-o0", "tr", "aeiouAEIOU", "AEIOUaeiou"],
            "tr": ["tr", "aeiouAEIOU", "AEIOUaeiou"],
            "cat (reference)": ["cat"]}


def measure(arguments, records):
    named = commands(arguments)
    timed = [name for name in named if name != "cat (reference)"]
    data = os.urandom(arguments.bytes)
    work = Path(tempfile.mkdtemp(prefix="vowel_case_filter_bench."))
    try:
        (work / "input").write_bytes(data)
        for name in timed:
            out = subprocess.run(named[name], input=data, capture_output=True, check=True).stdout
            if out != data.translate(MAPPING):
                sys.exit(f"bench.py: {name} gives another output than the mapping")
        for number, (sink, redirect) in enumerate(SINKS.items()):
            # Each run is the command in a shell of its own, whose start hyperfine counts in every
            # command's time alike, rather than subtract an estimate of it, which can leave less
            # than nothing of a short run.
            line = ["hyperfine", "--style", "basic", "--shell=none", "--warmup", "1", "--runs", str(arguments.runs),
                    "--export-json", str(records / f"throughput.{number}.json")]
            for name in timed:
                script = ("exec " if sink != "pipe to cat" else "") + shlex.join(named[name]) + " < " + \
                    shlex.quote(str(work / "input")) + " " + redirect.format(output=shlex.quote(str(work / "output")))
                line += ["--command-name", name, shlex.join(["sh", "-c", script])]
            # hyperfine's notes (a command shorter than it can calibrate) go with its failure alone.
            timed_run = subprocess.run(line, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if timed_run.returncode:
                sys.exit(f"bench.py: hyperfine failed: {timed_run.stderr}")
        with open(records / "live.json", "w") as live:
            for name, argv in named.items():
                subprocess.run([arguments.live, "--samples", str(arguments.samples), "--burst", str(arguments.burst),
                                "--name", name, "--", *argv], stdout=live, check=True)
        counts = {}
        for name in ("vowel_case_filter", "floor: read 4 KiB, write(2) per byte"):
            counts[name] = instructions_per_byte(arguments, named[name][0])
        (records / "instructions.json").write_text(json.dumps(counts))
    finally:
        shutil.rmtree(work)


def instructions_per_byte(arguments, program):
    """The cost check's count for the program, or None where it is skipped (an unoptimised build,
    or no valgrind)."""
    if not arguments.build:
        return None
    environment = {**os.environ, "FILTER": program, "BUILD_DIR": arguments.build, "SOURCE_DIR": str(SOURCE),
                   "BUILD_TYPE": arguments.build_type, "EMULATOR": ""}
    environment.pop("VOWEL_CASE_FILTER_REQUIRE_TOOLS", None)
    result = subprocess.run(["bash", str(SOURCE / "tests/cost.sh"), "instructions_per_byte"], env=environment,
                            capture_output=True, text=True)
    if result.returncode == 77:
        return None
    # Its last line begins with the count; a count past its bound is still the count.
    words = (result.stdout + result.stderr).strip().splitlines()[-1].split()
    number = next((word for word in words if word.replace(".", "", 1).isdigit()), None)
    if number is None:
        sys.exit(f"bench.py: the cost check says: {result.stdout}{result.stderr}")
    return float(number)


def report(arguments, records):
    """The tables from the records, and the pictures where gnuplot is there."""
    names = list(commands(arguments))
    throughput = []
    for number in range(len(SINKS)):
        results = json.loads((records / f"throughput.{number}.json").read_text())["results"]
        throughput.append({result["command"]: result["times"] for result in results})
    live = {record["name"]: record for record in map(json.loads, (records / "live.json").read_text().splitlines())}
    counts = json.loads((records / "instructions.json").read_text())
    mib = arguments.bytes / (1 << 20)
    floor = names[1]

    def ratio(name, sink):
        return statistics.median(throughput[sink][name]) / statistics.median(throughput[sink][floor])

    def percentile(samples, share):
        ordered = sorted(samples)
        return ordered[min(len(ordered) - 1, int(share * len(ordered)))]
    reference = percentile(live[names[-1]]["round_trips_us"], 0.5)
    print(f"{mib:.3g} MiB of random bytes, {arguments.runs} runs of each after a warm-up (hyperfine); "
          "throughput in MiB/s as median (min–max), higher is faster; time × floor as the ratio of the "
          f"medians, lower is faster; round trips over {arguments.samples} single bytes.\n")
    header = ["Command"] + [f"{sink} MiB/s | time × floor" for sink in SINKS] + [
        "Round trip p50 / p99 µs", "p50 time × cat", f"{arguments.burst // 1024} KiB burst ms", "Peak RSS KiB",
        "First byte before end of input"]
    print("| " + " | ".join(header) + " |")
    print("|---" + "|---:" * (2 * len(SINKS) + 4) + "|---|")
    for name in names:
        cells = []
        for sink in range(len(SINKS)):
            if name in throughput[sink]:
                times = throughput[sink][name]
                cells += [f"{mib / statistics.median(times):.2f} ({mib / max(times):.2f}–{mib / min(times):.2f})",
                          f"{ratio(name, sink):.3f}"]
            else:
                cells += ["–", "–"]
        record = live[name]
        trips = record["round_trips_us"]
        if trips:
            cells += [f"{percentile(trips, 0.5):.1f} / {percentile(trips, 0.99):.1f}",
                      f"{percentile(trips, 0.5) / reference:.3f}"]
        else:
            cells += ["held back", "–"]
        cells.append("held back" if record["burst_ms"] is None else f"{record['burst_ms']:.2f}")
        cells.append(str(record["peak_kib"]))
        cells.append("yes" if record["immediate"] else "**no**")
        print(f"| {name} | " + " | ".join(cells) + " |")
    if any(count is not None for count in counts.values()):
        print("\nUser-space instructions per byte, start-up excluded, as the cost check counts them "
              "(valgrind --tool=callgrind):\n\n| Command | Per byte |\n|---|---:|")
        for name, count in counts.items():
            print(f"| {name} | {'–' if count is None else f'{count:.1f}'} |")
    # The pictures' data: each command's time × floor for each output, and each command's round
    # trips as shares of its samples.
    # Each figure written whole (repr), so that the pictures round it as the tables do, from the same
    # number, not from one rounded once already.
    with open(records / "time_ratios.dat", "w") as data:
        for name in names[:-1]:
            data.write(json.dumps(name) + "".join(f" {ratio(name, sink)!r}" for sink in range(len(SINKS))) + "\n")
    with open(records / "round_trip.dat", "w") as data:
        curves = [name for name in names if live[name]["round_trips_us"]]
        for name in curves:
            trips = sorted(live[name]["round_trips_us"])
            data.write("".join(f"{trip!r} {(i + 1) / len(trips)!r}\n" for i, trip in enumerate(trips)) + "\n\n")
    script = records / "plots.gp"
    bars = ", ".join(f"'{records / 'time_ratios.dat'}' using {sink + 2}:xtic(1) title '{sink_name}'"
                     for sink, sink_name in enumerate(SINKS))
    lines = ", ".join(f"'{records / 'round_trip.dat'}' index {i} using 1:2 with lines lw 2 title '{name}'"
                      for i, name in enumerate(curves))
    script.write_text(f"""set terminal svg size 900,500 dynamic noenhanced
set output '{records / 'time_ratios.svg'}'
set title 'Time against the floor, by output (lower is faster)'
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.8
set ylabel 'time × floor'
set xtics rotate by -20
plot {bars}
set output '{records / 'round_trip.svg'}'
set title 'Single-byte round trips'
set style data lines
set xlabel 'µs'
set ylabel 'share of round trips'
set logscale x
set key bottom right
plot {lines}
""")
    if shutil.which("gnuplot"):
        subprocess.run(["gnuplot", str(script)], check=True)
    else:
        for picture in ("time_ratios.svg", "round_trip.svg"):
            (records / picture).unlink(missing_ok=True)
        print(f"bench.py: gnuplot not found ({install_hint(['gnuplot'])}): no pictures drawn", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--live", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--bytes", type=int, default=1 << 20)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--samples", type=int, default=2000)
    parser.add_argument("--burst", type=int, default=65536)
    parser.add_argument("--build")
    parser.add_argument("--build-type", default="Release")
    parser.add_argument("--report-only", action="store_true")
    arguments = parser.parse_args()
    records = Path(arguments.records)
    if arguments.report_only:
        report(arguments, records)
        return
    if not shutil.which("hyperfine"):
        sys.exit(f"bench.py: the benchmark times its commands with hyperfine, which was not found; "
                 f"{install_hint(['hyperfine'])}")
    records.mkdir(parents=True, exist_ok=True)
    measure(arguments, records)
    report(arguments, records)


if __name__ == "__main__":
    main()
