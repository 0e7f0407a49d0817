"""Python fetch benchmark on the 250 MB chromosome, side by side in one run:
the packtool module, the same fetches in C++ (bench/fetchRegions), py2bit on a
.2bit of the same sequence (written by bench/write_twobit.py) and pyfaidx on
the FASTA itself; peers that are not installed are left out, saying so.

Run by bench/python-fetch.sh, which builds the data and passes:
    python_fetch.py FASTA SET TWOBIT FETCH_REGIONS_BINARY
with the module's folder on PYTHONPATH.
"""
import array
import os
import random
import subprocess
import sys
import tempfile
import time

import packtool

REGIONS = 100_000
REGION_LENGTH = 100
ROUNDS = 3


def best_seconds(work, rounds=ROUNDS):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def time_regions(fetch, name, pairs):
    """Best time per call of fetch(name, start, end) over the regions."""
    def work():
        for start, end in pairs:
            fetch(name, start, end)
    return best_seconds(work) / len(pairs)


def row(label, per_call=None, record_seconds=None, length=None):
    parts = [f"{label:<28}"]
    if per_call is not None:
        parts.append(f"{per_call * 1e9:8.0f} ns/fetch {1 / per_call / 1e6:6.2f} M fetches/s")
    if record_seconds is not None:
        parts.append(f"whole record {record_seconds * 1e3:7.1f} ms {length / record_seconds / 1e9:6.2f} GB/s")
    print("  ".join(parts), flush=True)


def cpp_times(fetch_regions, set_path, name, starts):
    with tempfile.NamedTemporaryFile(suffix=".starts") as f:
        f.write(array.array("I", starts).tobytes())
        f.flush()
        out = subprocess.run([fetch_regions, set_path, name, f.name, str(REGION_LENGTH), str(ROUNDS)],
                             capture_output=True, text=True, check=True).stdout
    values = dict(line.split() for line in out.splitlines())
    return float(values["fetch"]) * 1e-9, float(values["record"]) * 1e-9


def main(fasta, set_path, twobit, fetch_regions):
    with packtool.open(set_path) as s:
        name = s.records[0]
        length = s.lengths[name]
        rng = random.Random(12345)
        starts = [rng.randrange(length - REGION_LENGTH) for _ in range(REGIONS)]
        pairs = [(a, a + REGION_LENGTH) for a in starts]
        print(f"{REGIONS} random {REGION_LENGTH}-position fetches and one whole-record fetch of "
              f"{name} ({length / 1e6:.0f} M positions), best of {ROUNDS}")

        cpp_call, cpp_record = cpp_times(fetch_regions, set_path, name, starts)
        row("C++ SquashedSet::fetch", cpp_call, cpp_record, length)
        call = time_regions(s.fetch, name, pairs)
        record = best_seconds(lambda: s.fetch(name))
        row("packtool.Set.fetch", call, record, length)
        print(f"{'':<28}module overhead above C++: {(call - cpp_call) * 1e9:.0f} ns per call")
        record_view = s[name]
        row("packtool Set[name][a:b]", time_regions(lambda _, a, b: record_view[a:b], name, pairs))
        expected = [s.fetch(name, a, b) for a, b in pairs[:1000]]

    compare_py2bit(fasta, twobit, name, pairs, expected, length)
    compare_pyfaidx(fasta, name, pairs, expected, length)


def compare_py2bit(fasta, twobit, name, pairs, expected, length):
    try:
        import py2bit
    except ImportError:
        print("py2bit: not installed (Debian python3-py2bit), left out")
        return
    if not os.path.exists(twobit):
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "write_twobit.py"), fasta, twobit],
                       check=True)
    tb = py2bit.open(twobit)
    assert [tb.sequence(name, a, b) for a, b in pairs[:1000]] == expected, "py2bit disagrees"
    row("py2bit sequence", time_regions(tb.sequence, name, pairs),
        best_seconds(lambda: tb.sequence(name), 1), length)
    tb.close()


def compare_pyfaidx(fasta, name, pairs, expected, length):
    try:
        import pyfaidx
    except ImportError:
        print("pyfaidx: not installed (Debian python3-pyfaidx), left out")
        return
    fa = pyfaidx.Fasta(fasta, as_raw=True, sequence_always_upper=True)
    record = fa[name]
    to_n = str.maketrans({c: "N" for c in "BDEFHIJKLMOPQRSUVWXYZ"})
    assert [record[a:b].translate(to_n) for a, b in pairs[:1000]] == expected, "pyfaidx disagrees"
    row("pyfaidx Fasta[name][a:b]", time_regions(lambda _, a, b: record[a:b], name, pairs),
        best_seconds(lambda: record[:], 1), length)
    fa.close()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
