"""Windows into numpy, one side per process so that whole runs can be paired
(bench/python-windows.sh pairs them): the same random windows of a set (the
250 MB chromosome, or a genome of many records: records weighted by the
windows they hold), in batches of BATCH, each batch filling the same kind of
array.

    python_windows.py SIDE FASTA SET TWOBIT [WINDOWS] [LENGTH]

SIDE is one of
  codes       Set.windows(..., encoding="codes"), one thread
  onehot      Set.windows(..., encoding="onehot", dtype="float32"), one thread
  onehot8     the same on 8 threads
  pyfaidx     Fasta(...)[name][a:b], np.frombuffer and a table look-up, per window
  py2bit      py2bit's sequence(name, a, b), then the same conversion
  threads     one-hot float32 on 1, 2, 4, 5 and 8 threads in this process, in turn, ROUNDS times:
              the median rate of each (set against bench/writeFloor's, the same bytes written)
  check       every side's codes on the first 20,000 windows against the set's, then exits
  none        everything the others do but the windows: the start-up to take off whole-process times
  paired      every timed side in its own process, in turn, ROUNDS times; the median of each side's
              rate and of the rates' ratios round by round
  workers     16 forked DataLoader workers (torch), WINDOWS windows of codes in all, each batch
              compared with this process's; the workers' memory, sampled as they run
  workers0    the same workers handing over batches of zeros of the same shape, the set never
              read: the memory that 16 torch workers take without it
Each timed side prints its windows per second measured inside the process
(the windows and the output only: no start-up) on its last line. With
WARMUP_WINDOWS=N in the environment each timed side first reads N other
windows, untimed.
"""
import os
import sys
import time

import numpy as np

import packtool

BATCH = 1024
SEED = 20250104
ROUNDS = 5
TIMED_SIDES = ("codes", "onehot", "onehot8", "pyfaidx", "py2bit")
RATIOS = (("codes", "pyfaidx"), ("codes", "py2bit"), ("onehot8", "onehot"))


def random_windows(lengths, windows, length, seed=SEED):
    """Record indexes and starts of random windows, records weighted by the
    windows they hold (the peers have no strand: all '+')."""
    rng = np.random.default_rng(seed)
    held = np.maximum(np.asarray(lengths, np.int64) - length + 1, 0)
    first = np.cumsum(held) - held
    window = rng.integers(0, held.sum(), windows)
    records = np.searchsorted(first, window, side="right") - 1
    return records, window - first[records]


def code_table():
    table = np.full(256, 4, np.uint8)
    for code, letters in enumerate(("Aa", "Cc", "Gg", "Tt")):
        table[np.frombuffer(letters.encode(), np.uint8)] = code
    return table


def timed(label, windows, work):
    began = time.perf_counter()
    work()
    seconds = time.perf_counter() - began
    print(f"{label}: {windows} windows in {seconds:.3f} s, {windows / seconds:,.0f} windows/s", flush=True)


def packtool_batches(s, records, starts, length, encoding, dtype, threads):
    """A function that fills every batch of the windows into one array."""
    shape = (BATCH, length) if encoding == "codes" else (BATCH, length, 4)
    out = np.empty(shape, dtype or np.uint8)

    def work():
        for first in range(0, len(starts), BATCH):
            batch = slice(first, first + BATCH)
            count = len(starts[batch])
            s.windows(records[batch], starts[batch], length, encoding=encoding, dtype=dtype, threads=threads,
                      out=out[:count])
    return work


def packtool_side(set_path, records, starts, length, encoding, dtype, threads, warm):
    with packtool.open(set_path) as s:
        if warm:
            packtool_batches(s, *warm, length, encoding, dtype, threads)()
        timed(f"packtool {encoding} {dtype or 'uint8'} {threads} thread(s)", len(starts),
              packtool_batches(s, records, starts, length, encoding, dtype, threads))


def threads_side(set_path, records, starts, length):
    import statistics
    counts = (1, 2, 4, 5, 8)
    rates = {count: [] for count in counts}
    with packtool.open(set_path) as s:
        for _ in range(ROUNDS):
            for count in counts:
                work = packtool_batches(s, records, starts, length, "onehot", "float32", count)
                began = time.perf_counter()
                work()
                rates[count].append(len(starts) / (time.perf_counter() - began))
    one = statistics.median(rates[1])
    for count, values in rates.items():
        median = statistics.median(values)
        print(f"one-hot float32, {count} thread(s): median {median:,.0f} windows/s "
              f"({median * length * 16 / 1e9:.1f} GB/s written), {median / one:.2f}x one thread")


def peer_codes(fetch, names, records, starts, length):
    """What a user of a string-returning reader writes: each window's letters
    as bytes, a table look-up into a row of the batch."""
    table = code_table()
    out = np.empty((BATCH, length), np.uint8)

    def batches():
        for first in range(0, len(starts), BATCH):
            rows = zip(records[first:first + BATCH].tolist(), starts[first:first + BATCH].tolist())
            for row, (record, start) in enumerate(rows):
                out[row] = table[np.frombuffer(fetch(names[record], start, start + length).encode(), np.uint8)]
            yield first, min(BATCH, len(starts) - first)
    return out, batches


def pyfaidx_fetch(fasta):
    import pyfaidx
    fa = pyfaidx.Fasta(fasta, as_raw=True, sequence_always_upper=False)
    return lambda name, a, b: fa[name][a:b]


def py2bit_fetch(twobit):
    import py2bit
    tb = py2bit.open(twobit)
    return tb.sequence


def peer_side(label, fetch, names, records, starts, length, warm):
    if warm:
        for _ in peer_codes(fetch, names, *warm, length)[1]():
            pass
    out, batches = peer_codes(fetch, names, records, starts, length)
    timed(label + " codes, one thread", len(starts), lambda: [None for _ in batches()])


def check(fasta, set_path, twobit, names, records, starts, length):
    records, starts = records[:20000], starts[:20000]
    with packtool.open(set_path) as s:
        want = s.windows(records, starts, length)
        onehot = s.windows(records, starts, length, encoding="onehot", dtype="float32", threads=8)
        assert np.array_equal(onehot.argmax(axis=2) + 4 * (onehot.sum(axis=2) == 0), want), "one-hot differs"
    for label, opener, path in (("pyfaidx", pyfaidx_fetch, fasta), ("py2bit", py2bit_fetch, twobit)):
        try:
            fetch = opener(path)
        except ImportError:
            print(f"{label}: not installed (Debian python3-{label}), left out")
            continue
        got = np.empty_like(want)
        out, batches = peer_codes(fetch, names, records, starts, length)
        for first, count in batches():
            got[first:first + count] = out[:count]
        print(f"{label}: {int((got != want).any(axis=1).sum())} of {len(starts)} windows differ from packtool's")


SET_SUFFIXES = (".2bpb", ".vld", ".idx", ".extra")


def resident(pid):
    """Resident and proportional (shared pages divided among their sharers)
    kB of a process, and the resident kB of its mappings of set files."""
    rss = pss = set_rss = 0
    in_set = False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if not line[0].isupper() or ":" not in fields[0]:  # a mapping's first line
                in_set = fields[-1].endswith(SET_SUFFIXES)
            elif fields[0] == "Rss:":
                rss += int(fields[1])
                set_rss += int(fields[1]) if in_set else 0
            elif fields[0] == "Pss:":
                pss += int(fields[1])
    return rss, pss, set_rss


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(p) for p in f.read().split()]
    return found


class ZeroBatches:
    """Batches of the shape RandomWindows gives, all zeros, without reading a set."""

    def __init__(self, length, batches):
        self.length, self.batches = length, batches

    def __len__(self):
        return self.batches

    def __getitem__(self, index):
        import torch
        return torch.zeros((BATCH, self.length), dtype=torch.uint8), torch.zeros(BATCH, dtype=torch.bool)


def workers_side(set_path, total, length, without_set=False):
    import threading
    import warnings
    import torch
    warnings.filterwarnings("ignore", message="This DataLoader will create")  # 16 workers on fewer processors
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "ml"))
    from windows_dataset import RandomWindows
    with packtool.open(set_path) as s:
        batches = total // BATCH
        dataset = ZeroBatches(length, batches) if without_set else \
            RandomWindows(s, length, BATCH, batches, seed=SEED, encoding="codes", dtype=None)
        peak = {"rss": 0, "pss": 0, "set": 0, "workers": 0}
        done = threading.Event()

        def sample():
            while not done.wait(0.5):
                try:
                    sizes = [resident(p) for p in children(os.getpid())]
                except OSError:
                    continue
                peak["rss"] = max(peak["rss"], sum(r for r, _, _ in sizes))
                peak["set"] = max(peak["set"], sum(m for _, _, m in sizes))
                if sum(p for _, p, _ in sizes) > peak["pss"]:
                    peak["pss"], peak["workers"] = sum(p for _, p, _ in sizes), len(sizes)
        sampler = threading.Thread(target=sample)
        sampler.start()
        loader = torch.utils.data.DataLoader(dataset, batch_size=None, num_workers=16,
                                             multiprocessing_context="fork", prefetch_factor=4)
        mismatches = 0
        began = time.perf_counter()
        for index, (bases, _) in enumerate(loader):
            mismatches += int((bases.numpy() != dataset[index][0].numpy()).any(axis=1).sum())
        seconds = time.perf_counter() - began
        done.set()
        sampler.join()
        set_bytes = sum(os.path.getsize(s.path + suffix) for suffix in (".2bpb", ".vld", ".extra")
                        if os.path.exists(s.path + suffix))
        if without_set:
            print(f"workers0: {batches} batches of zeros from 16 forked workers in {seconds:.1f} s")
        else:
            print(f"workers: {batches * BATCH} windows of {length} from 16 forked workers in {seconds:.1f} s "
                  f"(each batch checked against this process's), {mismatches} mismatches")
        print(f"workers' memory at its peak: resident {peak['rss'] / 1024:.0f} MB summed over "
              f"{peak['workers']} processes ({peak['set'] / 1024:.0f} MB of it the set's pages, each counted "
              f"in every process that maps it), proportional {peak['pss'] / 1024:.0f} MB; the set's files "
              f"{set_bytes / 1e6:.0f} MB; bound: set + 100 MB each = {set_bytes / 1e6 + 1600:.0f} MB")


def paired(arguments):
    import statistics
    import subprocess
    rates = {side: [] for side in TIMED_SIDES}
    for round_number in range(ROUNDS):
        for side in list(rates):
            done = subprocess.run([sys.executable, __file__, side] + arguments, capture_output=True, text=True)
            if done.returncode != 0:
                print(f"{side}: left out ({done.stderr.strip().splitlines()[-1:]})")
                rates.pop(side)
                continue
            rate = float(done.stdout.strip().splitlines()[-1].split(", ")[-1].split()[0].replace(",", ""))
            rates[side].append(rate)
            print(f"round {round_number + 1} {done.stdout.strip().splitlines()[-1]}", flush=True)
    for side, values in rates.items():
        print(f"median {side}: {statistics.median(values):,.0f} windows/s (min {min(values):,.0f}, max {max(values):,.0f})")
    for a, b in RATIOS:
        if a in rates and b in rates:
            ratios = [x / y for x, y in zip(rates[a], rates[b])]
            print(f"median ratio {a} / {b}: {statistics.median(ratios):.1f} (min {min(ratios):.1f}, max {max(ratios):.1f})")


def main(side, fasta, set_path, twobit, windows="1000000", length="1000"):
    if side == "paired":
        return paired([fasta, set_path, twobit, windows, length])
    windows, length = int(windows), int(length)
    with packtool.open(set_path) as s:
        names = s.records
        lengths = [s.lengths[name] for name in names]
        records, starts = random_windows(lengths, windows, length)
    # Other windows read first, untimed, by every side: a long-running loader's steady state, past
    # the first reads of each page (and, for a set, the checks of each block it reads, once a process).
    warm_windows = int(os.environ.get("WARMUP_WINDOWS", "0"))
    warm = random_windows(lengths, warm_windows, length, SEED + 1) if warm_windows else None
    if side == "codes":
        packtool_side(set_path, records, starts, length, "codes", None, 1, warm)
    elif side in ("onehot", "onehot8"):
        packtool_side(set_path, records, starts, length, "onehot", "float32", 8 if side == "onehot8" else 1, warm)
    elif side == "pyfaidx":
        peer_side("pyfaidx", pyfaidx_fetch(fasta), names, records, starts, length, warm)
    elif side == "py2bit":
        peer_side("py2bit", py2bit_fetch(twobit), names, records, starts, length, warm)
    elif side == "threads":
        threads_side(set_path, records, starts, length)
    elif side == "check":
        check(fasta, set_path, twobit, names, records, starts, length)
    elif side == "none":
        print(f"none: {len(starts)} windows made, none read")
    elif side in ("workers", "workers0"):
        workers_side(set_path, windows, length, without_set=side == "workers0")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
