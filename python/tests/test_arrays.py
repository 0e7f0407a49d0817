"""Windows and records as numpy arrays, judged against codes derived from the
FASTA text by another reader (pyfaidx) or, where that is absent, by the
Python model of the text in conftest."""
import os
import pathlib
import pickle
import random
import re
import signal
import subprocess
import threading

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (Debian python3-numpy)")

import packtool
from conftest import expected_records, real_texts

LETTERS = "ACGT"
COMPLEMENT = str.maketrans("ACGTRYKMBVDHNacgtrykmbvdhn", "TGCAYRMKVBHDNtgcayrmkvbhdn")


def random_fasta(seed, lengths, width=60):
    """Records of soft-masked runs, runs of N and n, and a few IUPAC codes,
    in lines of `width` letters."""
    rng = random.Random(seed)
    text = []
    for number, length in enumerate(lengths):
        sequence = []
        while len(sequence) < length:
            roll, run = rng.random(), rng.randint(1, 40)
            if roll < 0.1:
                piece = rng.choice("Nn") * run
            elif roll < 0.13:
                piece = rng.choice("RYKMSWryk")
            else:
                piece = "".join(rng.choice(LETTERS) for _ in range(run))
                piece = piece.lower() if roll < 0.55 else piece
            sequence.extend(piece)
        sequence = "".join(sequence[:length])
        text.append(f">rec{number} generated\n")
        text.extend(sequence[i:i + width] + "\n" for i in range(0, len(sequence), width))
    return "".join(text)


# Record lengths around the 16 positions of a word and the 4 of a byte, and
# one longer than most windows.
FASTA = random_fasta(7, [1, 15, 17, 64, 333, 1500])


def pyfaidx_records(fasta_path):
    """Each record's letters as pyfaidx reads them; ImportError without pyfaidx."""
    import pyfaidx
    with pyfaidx.Fasta(fasta_path, as_raw=True, sequence_always_upper=False) as fasta:
        return {name: str(fasta[name][:]) for name in fasta.keys()}


class Reference:
    """The letters of each record, as the judge gives them, in the arrays a
    batch of windows should be."""

    def __init__(self, records, judge):
        self.records = records
        self.judge = judge

    def letters(self, name, start, length, minus, pad):
        text = self.records[name]
        piece = "".join(text[p] if 0 <= p < len(text) else ("N" if pad else "?")
                        for p in range(start, start + length))
        return piece.translate(COMPLEMENT)[::-1] if minus else piece

    def array(self, windows, length, encoding, dtype=None, table=None, n_value=0, pad=False):
        rows = [self.letters(name, start, length, minus, pad) for name, start, minus in windows]
        if encoding == "codes":
            lut = np.full(256, 4, np.uint8) if table is None else np.asarray(table, np.uint8)
            if table is None:
                lut[np.frombuffer(b"ACGT", np.uint8)] = np.arange(4)
            return np.array([[lut[ord(c.upper())] for c in row] for row in rows], np.uint8).reshape(len(rows), length)
        out = np.zeros((len(rows), length, 4), dtype)
        for i, row in enumerate(rows):
            for j, c in enumerate(row.upper()):
                if c in LETTERS:
                    out[i, j, LETTERS.index(c)] = 1
                else:
                    out[i, j, :] = n_value
        return out

    def lower_case(self, windows, length, pad=False):
        rows = [self.letters(name, start, length, minus, pad) for name, start, minus in windows]
        return np.array([[c.islower() for c in row] for row in rows], bool).reshape(len(rows), length)


@pytest.fixture(scope="module")
def fasta_set(tmp_path_factory):
    folder = tmp_path_factory.mktemp("arrays")
    fasta = folder / "windows.fa"
    fasta.write_text(FASTA)
    (folder / "sets").mkdir()
    subprocess.run([os.environ["PACKTOOL_BIN"], str(folder / "sets"), str(fasta)], check=True, capture_output=True)
    try:
        reference = Reference(pyfaidx_records(str(fasta)), "pyfaidx")
    except ImportError:
        reference = Reference(expected_records(FASTA), "the text (pyfaidx not installed: Debian python3-pyfaidx)")
    with packtool.open(str(folder / "sets" / "windows.fa")) as s:
        yield s, reference


def random_windows(s, count, length, seed, pad=False, names=None):
    rng = random.Random(seed)
    names = [n for n in (names or s.records) if pad or s.lengths[n] >= length]
    windows = []
    for _ in range(count):
        name = rng.choice(names)
        last = s.lengths[name] - length
        start = rng.randint(-length - 2, s.lengths[name] + 2) if pad else rng.randint(0, last)
        windows.append((name, start, rng.random() < 0.5))
    return windows


def call(s, windows, length, **options):
    names = [w[0] for w in windows]
    starts = [w[1] for w in windows]
    strands = ["-" if w[2] else "+" for w in windows]
    return s.windows(names, starts, length, strands=strands, **options)


CUSTOM = np.full(256, 9, np.uint8)
CUSTOM[[ord(c) for c in "ACGTNRY"]] = [3, 2, 1, 0, 7, 5, 6]

ENCODINGS = [
    ("codes", {}),
    ("codes", {"table": CUSTOM}),
    ("onehot", {"dtype": "uint8"}),
    ("onehot", {"dtype": bool}),
    ("onehot", {"dtype": np.float32}),
    ("onehot", {"dtype": "float32", "n_value": 0.25}),
]


@pytest.mark.parametrize("encoding, options", ENCODINGS)
@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("length", [1, 7, 60])
def test_windows_equal_the_judge(fasta_set, encoding, options, threads, length):
    s, reference = fasta_set
    windows = random_windows(s, 300, length, seed=length)
    got = call(s, windows, length, encoding=encoding, threads=threads, **options)
    want = reference.array(windows, length, encoding, options.get("dtype"), options.get("table"),
                           options.get("n_value", 0))
    assert got.dtype == want.dtype and got.shape == want.shape
    assert np.array_equal(got, want), reference.judge


@pytest.mark.parametrize("encoding, options", [ENCODINGS[0], ENCODINGS[5]])
def test_padding_past_either_end(fasta_set, encoding, options):
    s, reference = fasta_set
    length = 40
    windows = random_windows(s, 400, length, seed=3, pad=True)
    windows += [("rec0", -5, False), ("rec0", -5, True), ("rec5", 1490, True), ("rec5", -40, False),
                ("rec5", 1500, True), ("rec1", -10, True)]
    got, mask = call(s, windows, length, encoding=encoding, pad=True, lower_case=True, **options)
    want = reference.array(windows, length, encoding, options.get("dtype"), n_value=options.get("n_value", 0),
                           pad=True)
    assert np.array_equal(got, want), reference.judge
    assert np.array_equal(mask, reference.lower_case(windows, length, pad=True))
    # Without pad, any of them is refused, and nothing is written into out.
    out = np.full((1, length), 99, np.uint8)
    for name, start, minus in [("rec5", -1, False), ("rec5", 1461, True), ("rec0", 0, False)]:
        with pytest.raises(ValueError, match="runs past the record's ends"):
            s.windows([name], [start], length, strands=["-" if minus else "+"], out=out)
    assert (out == 99).all()


@pytest.mark.parametrize("encoding, options", [ENCODINGS[0], ENCODINGS[1], ENCODINGS[5]])
@pytest.mark.parametrize("threads", [1, 3])
def test_windows_of_their_own_lengths_fill_rows_of_the_longest(fasta_set, encoding, options, threads):
    """ends=: each window its own length, padded or not, on either strand;
    a shorter window's row ends in N, unmasked."""
    s, reference = fasta_set
    rng = random.Random(threads)
    windows = random_windows(s, 500, 45, seed=13, pad=True)
    lengths = [rng.choice([0, 1, 5, 16, 17, 45, 60]) for _ in windows]
    windows += [("rec5", 1440, True), ("rec0", 0, False)]  # the longest inside, and a whole record
    lengths += [60, 1]
    starts = [w[1] for w in windows]
    ends = np.array([start + length for start, length in zip(starts, lengths)])
    dtype, n_value = options.get("dtype"), options.get("n_value", 0)
    filler = reference.array([("rec0", 5, False)], 1, encoding, dtype, options.get("table"), n_value, pad=True)[0, 0]
    want = np.array([filler] * (len(windows) * 60)).reshape((len(windows), 60) + filler.shape)
    want_mask = np.zeros((len(windows), 60), bool)
    for i, (window, length) in enumerate(zip(windows, lengths)):
        want[i, :length] = reference.array([window], length, encoding, dtype, options.get("table"), n_value, pad=True)
        want_mask[i, :length] = reference.lower_case([window], length, pad=True)
    out = np.full(want.shape, 99, want.dtype)
    got, mask = s.windows([w[0] for w in windows], starts, ends=ends, strands=np.array([w[2] for w in windows]),
                          encoding=encoding, pad=True, lower_case=True, threads=threads, out=out, **options)
    assert got is out and np.array_equal(got, want), reference.judge
    assert np.array_equal(mask, want_mask)
    # The same ends for all is the one length; inside the records pad is not needed.
    inside = random_windows(s, 50, 30, seed=4)
    assert np.array_equal(call(s, inside, 30, encoding=encoding, **options),
                          s.windows([w[0] for w in inside], [w[1] for w in inside], ends=[w[1] + 30 for w in inside],
                                    strands=["-" if w[2] else "+" for w in inside], encoding=encoding, **options))
    assert s.windows("rec5", [], ends=[]).shape == (0, 0)


def test_lower_case_mask_and_both_strands(fasta_set):
    s, reference = fasta_set
    windows = random_windows(s, 500, 33, seed=11)
    codes, mask = call(s, windows, 33, lower_case=True)
    assert mask.dtype == bool and np.array_equal(mask, reference.lower_case(windows, 33))
    assert np.array_equal(codes, reference.array(windows, 33, "codes"))


def test_names_strands_and_starts_in_every_form(fasta_set):
    s, reference = fasta_set
    starts = np.array([0, 100, 1400], np.uint32)
    want = reference.array([("rec5", int(a), m) for a, m in zip(starts, [False, True, True])], 50, "codes")
    index = s.records.index("rec5")
    for names in ["rec5", b"rec5", ["rec5"] * 3, [b"rec5", "rec5", index], np.array([index] * 3, np.int16)]:
        for strands in ["+--", b"+--", ["+", "-", "-"], np.array([False, True, True]), (b"+", b"-", "-")]:
            assert np.array_equal(s.windows(names, starts, 50, strands=strands), want), (names, strands)
    assert np.array_equal(s.windows("rec5", list(starts), 50), reference.array(
        [("rec5", int(a), False) for a in starts], 50, "codes"))
    assert s.windows("rec5", [], 50).shape == (0, 50)
    assert s.windows("rec5", [3], 0, encoding="onehot").shape == (1, 0, 4)


def test_out_and_views_of_it(fasta_set):
    s, reference = fasta_set
    windows = random_windows(s, 6, 20, seed=5)
    want = reference.array(windows, 20, "onehot", np.float32)
    out = np.zeros((6, 20, 4), np.float32)
    assert call(s, windows, 20, encoding="onehot", dtype="float32", out=out) is out
    assert np.array_equal(out, want)
    # Rows of a larger array: a slice, every other row, a field of a wider batch.
    big = np.full((14, 20, 4), -1, np.float32)
    call(s, windows, 20, encoding="onehot", dtype="float32", out=big[1:13:2])
    assert np.array_equal(big[1:13:2], want) and (big[0::2] == -1).all() and (big[13] == -1).all()
    codes = np.full((6, 25), 77, np.uint8)
    call(s, windows, 20, out=codes[:, 5:])
    assert np.array_equal(codes[:, 5:], reference.array(windows, 20, "codes")) and (codes[:, :5] == 77).all()


@pytest.mark.parametrize("out, error, match", [
    (np.zeros((5, 20), np.uint8), ValueError, "shape"),
    (np.zeros((6, 21), np.uint8), ValueError, "shape"),
    (np.zeros((6, 20, 4), np.uint8), ValueError, "shape"),
    (np.zeros((6, 20), np.int64), TypeError, "dtype"),
    (np.zeros((6, 40), np.uint8)[:, ::2], ValueError, "side by side"),
    (np.zeros((12, 20), np.uint8)[::-2], ValueError, "backwards"),
    (np.broadcast_to(np.zeros(20, np.uint8), (6, 20)), ValueError, "read-only|overlap"),
    ([[0] * 20] * 6, TypeError, "numpy array"),
])
def test_out_of_the_wrong_kind_is_refused(fasta_set, out, error, match):
    s, _ = fasta_set
    with pytest.raises(error, match=match):
        s.windows("rec5", list(range(6)), 20, out=out)


@pytest.mark.parametrize("arguments, options, error", [
    (("nope", [0], 5), {}, KeyError),
    (([6], [0], 5), {}, IndexError),
    ((np.array([-1]), [0], 5), {}, IndexError),
    ((["rec5", "rec4"], [0], 5), {}, ValueError),
    (("rec5", [0.5], 5), {}, TypeError),
    (("rec5", [[0]], 5), {}, ValueError),
    (("rec5", [0], -1), {}, ValueError),
    (("rec5", [0, 1], 5), {"strands": "+"}, ValueError),
    (("rec5", [0], 5), {"strands": "x"}, ValueError),
    (("rec5", [0], 5), {"strands": [1]}, ValueError),
    (("rec5", [0], 5), {"encoding": "twohot"}, ValueError),
    (("rec5", [0], 5), {"dtype": "float32"}, TypeError),
    (("rec5", [0], 5), {"encoding": "onehot", "dtype": "int16"}, TypeError),
    (("rec5", [0], 5), {"encoding": "onehot", "dtype": bool, "n_value": 2}, ValueError),
    (("rec5", [0], 5), {"table": [0] * 255}, ValueError),
    (("rec5", [0], 5), {"table": [256] * 256}, ValueError),
    (("rec5", [0], 5), {"encoding": "onehot", "table": [0] * 256}, ValueError),
    (("rec5", [0], 5), {"threads": 0}, ValueError),
    (("rec5", [2**62 + 1], 5), {"pad": True}, ValueError),
    (("rec5", [0]), {}, TypeError),
    (("rec5", [0], 5), {"ends": [3]}, TypeError),
    (("rec5", [0, 1]), {"ends": [3]}, ValueError),
    (("rec5", [5]), {"ends": [3]}, ValueError),
    (("rec5", [0]), {"ends": [0.5]}, TypeError),
    (("rec5", [1495]), {"ends": [1501]}, ValueError),
    (("rec5", [-2**62]), {"ends": [2**62], "pad": True}, ValueError),
])
def test_bad_arguments(fasta_set, arguments, options, error):
    s, _ = fasta_set
    with pytest.raises(error):
        s.windows(*arguments, **options)


def test_record_codes_runs_and_counts(fasta_set):
    s, reference = fasta_set
    lut = np.full(256, 4, np.uint8)
    lut[np.frombuffer(b"ACGTacgt", np.uint8)] = [0, 1, 2, 3, 0, 1, 2, 3]
    for name, text in reference.records.items():
        codes = lut[np.frombuffer(text.encode(), np.uint8)]
        assert np.array_equal(s.codes(name), codes)
        end = min(9, len(text))
        assert np.array_equal(s.codes(name, 1 if end else 0, end, reverse_complement=True),
                              lut[np.frombuffer(text[1:end].translate(COMPLEMENT)[::-1].encode(), np.uint8)])
        for start, end in [(0, len(text)), (len(text) // 4, len(text) // 2 + 1), (len(text), len(text))]:
            piece = text[start:end]
            lower = [(m.start() + start, m.end() + start) for m in re.finditer("[a-z]+", piece)]
            invalid = [(m.start() + start, m.end() + start)
                       for m in re.finditer("[^ACGTacgt]+", piece)]
            assert s.lower_case_runs(name, start, end).tolist() == [list(r) for r in lower], (name, start, end)
            assert s.n_runs(name, start, end).tolist() == [list(r) for r in invalid], (name, start, end)
            counts = {b: sum(c.upper() == b for c in piece) for b in LETTERS}
            counts["N"] = len(piece) - sum(counts.values())
            assert s.base_counts(name, start, end) == counts
    assert s.n_runs("rec0", 1, 1).shape == (0, 2)
    with pytest.raises(ValueError):
        s.codes("rec5", 10, 5)


def test_blocks_and_counts_equal_py2bit(fasta_set, tmp_path):
    py2bit = pytest.importorskip("py2bit", reason="py2bit not installed (Debian python3-py2bit)")
    s, _ = fasta_set
    twobit = tmp_path / "windows.2bit"
    subprocess.run([os.environ["PACKTOOL_BIN"], "--2bit", str(twobit), s.path], check=True, capture_output=True)
    tb = py2bit.open(str(twobit), True)
    for name, length in s.lengths.items():
        for start, end in [(0, length), (length // 3, length - length // 4)]:
            if start >= end:
                continue
            # py2bit gives the blocks that meet the range whole.
            assert s.lower_case_runs(name, start, end).tolist() == [
                [max(a, start), min(b, end)] for a, b in tb.softMaskedBlocks(name, start, end)]
            assert s.base_counts(name, start, end) == {
                **{b: c for b, c in tb.bases(name, start, end, False).items()},
                "N": (end - start) - sum(tb.bases(name, start, end, False).values())}
        # py2bit's hard-masked blocks are its N blocks; IUPAC codes are N there too.
        assert s.n_runs(name).tolist() == [list(b) for b in tb.hardMaskedBlocks(name)]
        assert np.array_equal(s.codes(name), s.windows(name, [0], length)[0])


def test_a_set_without_its_extra_file(make_set):
    text = ">a\nACGTRacgtnNNAC\n>b\nTTTT\n"
    with packtool.open(make_set(text, extra=False)) as s:
        codes, mask = s.windows(["a", "b"], [0, 0], 4, lower_case=True)
        assert codes.tolist() == [[0, 1, 2, 3], [3, 3, 3, 3]] and not mask.any()
        assert s.codes("a").tolist() == [0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 4, 4, 0, 1]
        assert s.lower_case_runs("a").shape == (0, 2)


def test_a_closed_set_refuses(make_set):
    s = packtool.open(make_set(">a\nACGT\n"))
    s.close()
    for attempt in (lambda: s.windows("a", [0], 2), lambda: s.codes("a"), lambda: pickle.dumps(s)):
        with pytest.raises(ValueError, match="closed"):
            attempt()


# ---- processes: pickling into spawned workers, forked children ----

def windows_in_worker(s, seed):
    windows = random_windows(s, 200, 30, seed)
    return windows, call(s, windows, 30, encoding="onehot", dtype="float32")


def test_a_set_pickles_into_spawned_workers(fasta_set):
    import multiprocessing
    s, reference = fasta_set
    copy = pickle.loads(pickle.dumps(s))
    assert copy.path == s.path and copy.records == s.records
    with multiprocessing.get_context("spawn").Pool(3) as pool:
        for windows, got in pool.starmap(windows_in_worker, [(s, seed) for seed in range(6)]):
            assert np.array_equal(got, reference.array(windows, 30, "onehot", np.float32))


def test_a_pickled_set_that_changed_is_refused(make_set, tmp_path):
    base = make_set(">a\nACGTACGT\n", file_name="changing.fa")
    with packtool.open(base) as s:
        pickled = pickle.dumps(s)
    assert pickle.loads(pickled).fetch("a") == "ACGTACGT"
    make_set(">a\nTTTTACGT\n", file_name="changing.fa")
    with pytest.raises(ValueError, match="changed since it was pickled"):
        pickle.loads(pickled)


def test_forked_children_read_the_parents_open_set(fasta_set):
    """Children forked while other threads of the parent run batches without
    the interpreter lock: each child's windows are right, and no child
    inherits a set half-way through a batch (a deadlock would time out)."""
    if not hasattr(os, "fork"):
        pytest.skip("no fork on this platform")
    s, reference = fasta_set
    windows = random_windows(s, 2000, 50, seed=2)
    want = reference.array(windows, 50, "codes")
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            call(s, windows, 50, threads=2)

    workers = [threading.Thread(target=busy) for _ in range(2)]
    for worker in workers:
        worker.start()
    try:
        for _ in range(8):
            child = os.fork()
            if child == 0:
                signal.alarm(60)  # a child that hangs fails instead
                ok = np.array_equal(call(s, windows, 50, threads=2), want)
                os._exit(0 if ok else 1)
            _, status = os.waitpid(child, 0)
            assert os.waitstatus_to_exitcode(status) == 0
    finally:
        stop.set()
        for worker in workers:
            worker.join()


@pytest.mark.parametrize("text", [
    ">a\nACGTacgt\n\nNNACgt\n>b\n\nGGTTRY\n\nCC\n",      # empty lines in and between records
    ">a\nACGTac\r\ngtNNAC\r\n>b\r\nGGTTRYCC\r\n",       # CR LF line ends after the first line
    ">a\nAC\n>b\n>c\nGT\n",                              # a record without sequence
])
def test_windows_take_the_positions_fetch_takes(make_set, text):
    """Whatever positions a text's line ends take or do not take, a window is
    the codes of the fetch of its range, on both strands, padded alike."""
    lut = np.full(256, 4, np.uint8)
    lut[np.frombuffer(b"ACGTacgt", np.uint8)] = [0, 1, 2, 3, 0, 1, 2, 3]
    with packtool.open(make_set(text)) as s:
        for name, length in s.lengths.items():
            for start in range(-3, length + 2):
                for minus in (False, True):
                    inside = s.fetch(name, max(start, 0), max(min(start + 5, length), max(start, 0)), minus) \
                        if start <= length else ""
                    before, after = "N" * max(0, -start), "N" * max(0, start + 5 - max(length, start))
                    letters = (before + inside + after) if not minus else (after + inside + before)
                    got = s.windows(name, [start], 5, strands="-" if minus else "+", pad=True)[0]
                    assert got.tolist() == lut[np.frombuffer(letters.encode(), np.uint8)].tolist(), \
                        (name, start, minus)
            assert np.array_equal(s.codes(name), lut[np.frombuffer(s.fetch(name).encode(), np.uint8)])


# Texts pyfaidx reads whose line ends take no positions: CR LF, empty lines.
CR_LF_AND_EMPTY_LINES = [
    ">a\nACGTac\r\ngtNNAC\r\nRy\r\n>b\r\nGGTTRYCC\r\n",
    ">a x\nACGTACGTAC\r\nacgtNNAC\n\n>b\r\nGG\r\n",
    ">a\nACGTACgtac\nNNA\n\n>b\nTTGCA\n",
]


@pytest.mark.parametrize("source", real_texts() + CR_LF_AND_EMPTY_LINES,
                         ids=lambda p: p.name if isinstance(p, pathlib.Path) else None)
def test_windows_of_real_files_and_of_line_ends_taking_no_positions_equal_pyfaidx(source, tmp_path):
    """Every file of the real folder that pyfaidx reads, and texts with CR LF
    and empty lines: padded windows of one length and of their own lengths,
    both strands, codes and one-hot, with the mask."""
    fasta = tmp_path / "input.fa"  # pyfaidx writes its index beside it
    fasta.write_bytes(source.read_bytes() if isinstance(source, pathlib.Path) else source.encode())
    try:
        records = pyfaidx_records(str(fasta))
    except ImportError:
        pytest.skip("pyfaidx not installed (Debian python3-pyfaidx)")
    except Exception as error:  # its indexing error, or a repeated name
        pytest.skip(f"pyfaidx does not read it: {error}")
    (tmp_path / "sets").mkdir()
    subprocess.run([os.environ["PACKTOOL_BIN"], str(tmp_path / "sets"), str(fasta)], check=True, capture_output=True)
    reference = Reference(records, "pyfaidx")
    with packtool.open(str(tmp_path / "sets" / "input.fa")) as s:
        assert {name: s.lengths[name] for name in records} == {name: len(text) for name, text in records.items()}
        # pyfaidx leaves records without letters out.
        assert all(s.lengths[name] == 0 for name in s.records if name not in records)
        windows = random_windows(s, 300, 50, seed=len(records), pad=True, names=list(records))
        lengths = [random.Random(i).randint(0, 50) for i in range(len(windows))]
        names, starts = [w[0] for w in windows], [w[1] for w in windows]
        strands = np.array([w[2] for w in windows])
        for encoding, dtype in [("codes", None), ("onehot", np.float32)]:
            got, mask = s.windows(names, starts, 50, strands=strands, pad=True, lower_case=True,
                                  encoding=encoding, dtype=dtype)
            assert np.array_equal(got, reference.array(windows, 50, encoding, dtype, pad=True))
            assert np.array_equal(mask, reference.lower_case(windows, 50, pad=True))
            own = s.windows(names, starts, ends=[a + n for a, n in zip(starts, lengths)], strands=strands,
                            pad=True, encoding=encoding, dtype=dtype)
            for row, window, length in zip(own, windows, lengths):
                assert np.array_equal(row[:length], reference.array([window], length, encoding, dtype, pad=True)[0])
        for name, text in records.items():
            assert np.array_equal(s.codes(name), reference.array([(name, 0, False)], len(text), "codes")[0])


def test_a_genomes_windows_are_those_of_one_set_of_its_text(make_set):
    """Windows over the member sets of a genome, a batch across members,
    record codes, runs and counts: as for the same text squashed as one set;
    pickled into a spawned worker, and refused once the genome changed."""
    import multiprocessing
    text = random_fasta(3, [50, 90, 20, 120, 64], width=37)
    with packtool.open(make_set(text, "whole.fa")) as whole, \
            packtool.open(make_set(text, "genome.fa", genome_member_limit=130)) as genome:
        assert "genome" in repr(genome)
        windows = random_windows(whole, 400, 19, seed=9, pad=True)
        indexes = np.array([whole.records.index(name) for name, _, _ in windows])
        for names in ([w[0] for w in windows], indexes):
            for options in ({}, {"encoding": "onehot", "dtype": "float32", "threads": 3}):
                got = genome.windows(names, [w[1] for w in windows], 19, strands=np.array([w[2] for w in windows]),
                                     pad=True, lower_case=True, **options)
                want = whole.windows(names, [w[1] for w in windows], 19, strands=np.array([w[2] for w in windows]),
                                     pad=True, lower_case=True, **options)
                assert all(np.array_equal(a, b) for a, b in zip(got, want))
        for name in whole.records:
            assert np.array_equal(genome.codes(name, 1), whole.codes(name, 1))
            assert genome.lower_case_runs(name).tolist() == whole.lower_case_runs(name).tolist()
            assert genome.n_runs(name, 2).tolist() == whole.n_runs(name, 2).tolist()
            assert genome.base_counts(name) == whole.base_counts(name)
        with multiprocessing.get_context("spawn").Pool(1) as pool:
            got = pool.starmap(windows_in_worker, [(genome, 4)])[0]
        assert np.array_equal(got[1], call(whole, got[0], 30, encoding="onehot", dtype="float32"))
        pickled = pickle.dumps(genome)
    make_set(text.replace("A", "C"), "genome.fa", genome_member_limit=130)
    with pytest.raises(ValueError, match="changed since it was pickled"):
        pickle.loads(pickled)


def test_a_folders_windows_reach_more_sets_than_it_keeps_open(tmp_path):
    """A batch over more sets of a folder than the view holds open at once
    (it lets go of them past a bound): each window as fetched, both times."""
    records = 1100
    text = "".join(f">r{i}\n{'ACGT'[i % 4] * 3}{'ACGT'[(i // 4) % 4] * 5}\n" for i in range(records))
    (tmp_path / "many.fa").write_text(text)
    folder = tmp_path / "sets"
    folder.mkdir()
    subprocess.run([os.environ["PACKTOOL_BIN"], "-q", "--per-record", str(folder), str(tmp_path / "many.fa")],
                   check=True)
    with packtool.open(folder) as view:
        names = [f"r{i}" for i in range(records)] * 2
        got = view.windows(names, [2] * len(names), 4)
        for row, name in zip(got, names):
            assert "".join("ACGTN"[c] for c in row) == view.fetch(name, 2, 6)
