"""The packtool module on sets made by the built tool from small FASTA texts."""
import collections.abc
import os
import pickle
import struct
import subprocess
import sys
import threading

import pytest

import packtool
from conftest import expected_records

# Three records: a header with a tab-separated description, runs of N inside,
# at word boundaries (16 positions a word) and at the ends, lower case.
MULTI = (">chr1 first record\n"
         "ACGTACGTACGTACGNNNacgtAC\nGTTTAN\n"
         ">chr2\tdescription after a tab\n"
         "NNNNGGGGCCCCAAAATTTTGATC\n"
         ">chrM\n"
         "ACGTNACGTACGTACGTACGTTGCANN\n")
SINGLE = ">only one record\nNNACGTTGCAnnnnACGTAC\n"
COMPLEMENT = str.maketrans("ACGTNacgtn", "TGCANtgcan")


def reverse_complement(text):
    return text.translate(COMPLEMENT)[::-1]


@pytest.fixture
def multi(make_set):
    with packtool.open(make_set(MULTI)) as s:
        yield s


def test_records_lengths_comment(make_set, capfd):
    expected = expected_records(MULTI)
    with packtool.open(make_set(MULTI)) as s:
        assert s.records == ["chr1", "chr2", "chrM"]
        assert s.lengths == {name: len(text) for name, text in expected.items()}
        assert s.comment == ">chr1 first record"
        assert len(s) == 3
        s.records.clear()  # a copy: the set's own stay whole
        assert s.lengths is s.lengths and len(s.lengths) == len(s.records) == 3
        with pytest.raises(TypeError):
            s.lengths["chr1"] = 1  # read-only
        assert isinstance(s.lengths, collections.abc.Mapping) and dict(s.lengths) == s.lengths
        with pytest.raises(KeyError):
            s.lengths[b"\xff\xfe"]  # absent and not UTF-8
        with pytest.raises(KeyError):
            s.fetch(b"\xff\xfe")
        assert "chr2" in s and "chr3" not in s and "" not in s
        for name, text in expected.items():
            assert s.fetch(name) == text
            assert s.valid_bases(name) == sum(c != "N" for c in text)
            assert len(s[name]) == len(text)
    assert capfd.readouterr() == ("", "")


def test_set_without_index_is_one_record(make_set):
    with packtool.open(make_set(SINGLE)) as s:
        assert s.records == ["only"]
        assert s.comment == ">only one record"
        assert s.fetch("only") == expected_records(SINGLE)["only"]
        assert s.regions() == [(2, 9), (14, 19)]


@pytest.mark.parametrize("text, lengths", [
    (">none\n", {"none": 0}),
    (">a\nACGT\n>b\n>c\n", {"a": 4, "b": 0, "c": 0}),
])
def test_empty_records(make_set, text, lengths):
    with packtool.open(make_set(text)) as s:
        assert s.lengths == lengths
        for name, length in lengths.items():
            assert s.fetch(name) == expected_records(text)[name]
            if length == 0:
                assert (s.fetch(name, 0, 10), s.regions(name), s.valid_bases(name)) == ("", [], 0)
                assert s[name][:] == ""
                with pytest.raises(ValueError):
                    s.fetch(name, 1)


def test_every_range_of_every_record(multi):
    for name, text in expected_records(MULTI).items():
        for start in range(len(text) + 1):
            for end in range(start, len(text) + 3):
                piece = text[start:end]
                assert multi.fetch(name, start, end) == piece, (name, start, end)
                assert multi.fetch(name, start, end, reverse_complement=True) == reverse_complement(piece)
                assert multi.valid_bases(name, start, end) == sum(c != "N" for c in piece)
                assert multi[name][start:end] == piece


def test_slices_and_defaults(multi):
    text = expected_records(MULTI)["chrM"]
    record = multi["chrM"]
    assert record.name == "chrM"
    for key in [slice(None), slice(-5, None), slice(3, -3), slice(-100, 4), slice(30, 40), slice(9, 2)]:
        assert record[key] == text[key], key
    assert record[0] == text[0] and record[-1] == text[-1]
    assert multi.fetch("chrM", 5) == text[5:]
    assert multi.fetch("chrM", end=7) == text[:7]
    with pytest.raises(IndexError):
        record[len(text)]
    with pytest.raises(ValueError):
        record[::2]


def test_regions(multi):
    # chr1 holds 30 positions, chr2 starts at 30 with four N.
    assert multi.regions("chr1") == [(0, 14), (18, 28)]
    assert multi.regions("chr2") == [(4, 23)]
    assert multi.regions("chrM") == [(0, 3), (5, 24)]
    assert multi.regions() == [(0, 14), (18, 28), (34, 53), (54, 57), (59, 78)]


@pytest.mark.parametrize("numpy", ["when installed", "hidden"])
def test_packed_words_are_the_file(make_set, monkeypatch, numpy):
    if numpy == "hidden":
        monkeypatch.setitem(sys.modules, "numpy", None)
    base = make_set(MULTI)
    with open(base + ".2bpb", "rb") as f:
        on_disk = f.read()
    with packtool.open(base) as s:
        words = s.packed_words()
        assert bytes(words) == on_disk
        assert list(words) == list(struct.unpack(f"<{len(on_disk) // 4}I", on_disk))
        with pytest.raises((TypeError, ValueError)):
            words[0] = 1
        if numpy == "hidden":
            assert isinstance(words, memoryview) and words.readonly and words.format == "I"
        elif hasattr(words, "dtype"):
            assert words.dtype.str == "<u4" and not words.flags.writeable


def test_packed_words_outlive_the_set(make_set):
    base = make_set(MULTI)
    with packtool.open(base) as s:
        words = s.packed_words()
    with open(base + ".2bpb", "rb") as f:
        assert bytes(words) == f.read()


def test_unknown_records_are_key_errors(multi):
    for call in [lambda: multi.fetch("chr3"), lambda: multi["chr3"], lambda: multi.valid_bases("nope"),
                 lambda: multi.regions("chr1 "), lambda: multi.lengths["chr3"]]:
        with pytest.raises(KeyError):
            call()


@pytest.mark.parametrize("start, end", [(-1, None), (0, -1), (5, 4), (31, None), (31, 40), (2**40, None),
                                        (2**70, None), (0, -2**70)])
def test_bad_ranges_are_value_errors(multi, start, end):
    with pytest.raises(ValueError):
        multi.fetch("chr1", start, end)
    with pytest.raises(ValueError):
        multi.valid_bases("chr1", start, end)


def test_fetch_arguments(multi):
    text = expected_records(MULTI)["chr1"]
    assert multi.fetch(name="chr1", end=4, start=1) == text[1:4]
    assert multi.fetch("chr1", 2, 9, True) == reverse_complement(text[2:9])
    assert multi.fetch("chr1", 2, reverse_complement=1) == reverse_complement(text[2:])
    for args, kwargs in [((), {}), (("chr1", 0, 1, False, 5), {}), (("chr1",), {"name": "chr2"}),
                         (("chr1",), {"stop": 3}), (("chr1", 1.5), {}), (("chr1", "2"), {})]:
        with pytest.raises(TypeError):
            multi.fetch(*args, **kwargs)


def test_huge_positions_and_bytes_names(multi):
    text = expected_records(MULTI)["chr1"]
    # An end beyond 64 bits clips like any end past the record; a position
    # beyond them is out of range like any other; bytes name a record as str does.
    assert multi.fetch("chr1", 0, 2**63) == multi.fetch("chr1", 0, 2**63 - 1) == text
    assert multi.fetch("chr1", 1, 2**70) == text[1:]
    for position in (2**70, -2**70, len(text)):
        with pytest.raises(IndexError):
            multi["chr1"][position]
    assert multi.fetch(b"chr1", 1, 3) == multi[b"chr1"][1:3] == text[1:3]
    assert b"chr1" in multi
    with pytest.raises(ValueError):
        multi.fetch("chr1", 0, -2**70)


def test_missing_set_is_file_not_found(tmp_path, capfd):
    with pytest.raises(FileNotFoundError):
        packtool.open(str(tmp_path / "absent"))
    assert capfd.readouterr() == ("", "")


def damage_regions_past_words(base):
    with open(base + ".vld", "ab") as f:
        f.write(struct.pack("<II", 1000, 2000))


def damage_comment_line(base):
    with open(base + ".vld", "wb") as f:
        f.write(b">no line feed")


def damage_index_order(base):
    with open(base + ".idx", "w") as f:
        f.write("0\t>chr1\n40\t>chr2\n30\t>chrM\n")


def damage_truncated_words(base):
    os.truncate(base + ".2bpb", 6)


@pytest.mark.parametrize("damage", [damage_regions_past_words, damage_comment_line, damage_index_order,
                                    damage_truncated_words])
def test_damaged_set_is_value_error(make_set, capfd, damage):
    base = make_set(MULTI)
    damage(base)
    with pytest.raises(ValueError, match=os.path.basename(base)):
        packtool.open(base)
    assert capfd.readouterr() == ("", "")


def flip_first_bit_in_place(path):
    """Flips one bit as a disk would: same file, same size, same times, so
    that only the block hashes can tell."""
    times = os.stat(path)
    with open(path, "r+b") as f:
        first = f.read(1)[0]
        f.seek(0)
        f.write(bytes([first ^ 1]))
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


# Every read that hands out bases or their counts, the raw words included.
BASE_READS = {
    "packed_words": lambda s: bytes(s.packed_words()),
    "fetch": lambda s: s.fetch("chr1"),
    "record_slice": lambda s: s["chr1"][0:5],
    "base_counts": lambda s: s.base_counts("chr1"),
    "codes": lambda s: s.codes("chr1"),
}


@pytest.mark.parametrize("read", BASE_READS.values(), ids=BASE_READS.keys())
def test_flipped_packed_bit_is_an_error_not_data(make_set, read):
    base = make_set(MULTI)
    flip_first_bit_in_place(base + ".2bpb")
    with packtool.open(base) as s:
        if read is BASE_READS["codes"]:
            pytest.importorskip("numpy")
        with pytest.raises(ValueError, match="set changed or damaged"):
            read(s)


def test_closed_set_refuses_calls(make_set):
    s = packtool.open(make_set(MULTI))
    record = s["chr1"]
    s.close()
    s.close()
    for call in [lambda: s.fetch("chr1"), lambda: s.records, lambda: len(s), lambda: record[0:3]]:
        with pytest.raises(ValueError, match="closed"):
            call()


def test_threads_share_one_set(make_set):
    # Long records so that fetches run without the interpreter lock.
    chunk = "ACGTTGCAAC" * 1000 + "NNNNN"
    text = ">a\n" + chunk * 20 + "\n>b\n" + chunk[::-1] * 15 + "ACGT\n"
    expected = expected_records(text)
    failures = []
    with packtool.open(make_set(text)) as s:
        def work(seed):
            try:
                for i in range(40):
                    name = "ab"[(seed + i) % 2]
                    start = (seed * 7919 + i * 104729) % len(expected[name])
                    end = start + (50000 if i % 3 else 20)
                    assert s.fetch(name, start, end) == expected[name][start:end]
            except AssertionError as error:
                failures.append(error)
        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not failures


def test_close_while_other_threads_fetch(make_set):
    text = ">a\n" + "ACGT" * 200000 + "\n"
    s = packtool.open(make_set(text))
    outcomes = []

    def work():
        for _ in range(50):
            try:
                outcomes.append(len(s.fetch("a")))
            except ValueError:
                outcomes.append("closed")
    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    s.close()
    for t in threads:
        t.join()
    assert set(outcomes) <= {800000, "closed"} and "closed" in outcomes


MASKED = (">chr1 soft-masked\n"
          "ACGTacgtNNnnRYKMacgt\n"
          "ttttACGT\n"
          ">chr2\tIUPAC and trailing N\n"
          "swbdACGTNNNNNNNNNNNN\n")


def test_case_letters_headers_and_true_lengths(make_set):
    stored, upper = expected_records(MASKED), expected_records(MASKED, upper=True)
    with packtool.open(make_set(MASKED)) as s:
        assert s.lengths == {"chr1": 28, "chr2": 20}
        for name in s.records:
            assert s.fetch(name) == stored[name]
            assert s.fetch(name, upper=True) == upper[name]
            assert s[name][3:17] == stored[name][3:17]
            assert s.fetch(name, 2, 15, True, upper=True) == reverse_complement(upper[name][2:15])
        assert s.fetch("chr2", 0, 6, reverse_complement=True) == "GThvws"
        assert s.fetch("chr1:5-12") == stored["chr1"][4:12]
        assert s.fetch("chr1:5-12", upper=True) == upper["chr1"][4:12]
        assert s["chr1"].header == "chr1 soft-masked"
        assert s["chr2"].header == "chr2\tIUPAC and trailing N"


def test_a_set_without_its_extra_file_reads_as_before(make_set):
    base = make_set(MASKED, extra=False)
    assert not os.path.exists(base + ".extra")
    with packtool.open(base) as s:
        assert s.lengths == {"chr1": 28, "chr2": 8}
        assert s.fetch("chr1") == s.fetch("chr1", upper=True) == expected_records(MASKED, upper=True)["chr1"]
        assert s["chr2"].header == "chr2\tIUPAC"  # the .idx entry, up to the first space


def test_a_name_two_records_hold_is_ambiguous(make_set):
    with packtool.open(make_set(">alpha one\nACGT\n>beta\nGG\n>alpha two\nTT\n")) as s:
        assert s.records == ["alpha", "beta", "alpha"]
        for call in [lambda: s.fetch("alpha"), lambda: s["alpha"], lambda: s.lengths["alpha"]]:
            with pytest.raises(ValueError, match="name 'alpha' names 2 records"):
                call()
        assert s.fetch("beta") == "GG" and s.lengths["beta"] == 2 and "alpha" in s.lengths


def test_changed_and_damaged_extra_files_are_value_errors(make_set, tmp_path):
    base = make_set(MASKED)
    other = make_set(MASKED.replace("ttttACGT", "ttttTTTT"), file_name="other.fa")
    with open(base + ".extra", "rb") as f:
        extra = f.read()
    with open(base + ".extra", "wb") as f:
        f.write(extra[:-1])
    with pytest.raises(ValueError, match="set changed or damaged: .*extra file truncated"):
        packtool.open(base)
    with open(base + ".extra", "wb") as f:
        f.write(extra)
    with packtool.open(base, verify=True) as s:
        assert s.lengths["chr1"] == 28
    os.replace(other + ".2bpb", base + ".2bpb")
    with pytest.raises(ValueError, match="set changed or damaged: .*2bpb"):
        packtool.open(base)


GENOME_TEXT = ">chr1 first\nACGTNNacgt\nAC\n>m54006/123/ccs\nGGGGRYNN\n>chr2\n" + "ACGT" * 10 + "\n"


def test_a_genome_reads_as_one_set_in_input_order(make_set):
    """Records of several member sets, in input order, with the API of a set."""
    with packtool.open(make_set(GENOME_TEXT, "whole.fa")) as whole, \
            packtool.open(make_set(GENOME_TEXT, "genome.fa", genome_member_limit=40)) as genome:
        assert "genome" in repr(genome)
        assert genome.records == whole.records == ["chr1", "m54006/123/ccs", "chr2"]
        assert genome.lengths == whole.lengths
        assert genome.comment == whole.comment
        for name in genome.records:
            assert str(genome[name]) == str(whole[name])
            assert genome[name].header == whole[name].header
            assert genome.valid_bases(name, 1) == whole.valid_bases(name, 1)
            assert genome.regions(name) == whole.regions(name)
            assert genome.fetch(name, 1, 5, True) == whole.fetch(name, 1, 5, True)
        assert genome.regions() == whole.regions()
        assert genome.fetch("chr2:3-6") == whole.fetch("chr2:3-6")
        with pytest.raises(KeyError):
            genome.fetch("chr3")
        with pytest.raises(ValueError):
            genome.packed_words()


def test_a_genome_member_replaced_behind_it_is_a_value_error(make_set, tmp_path):
    path = make_set(GENOME_TEXT, "genome.fa", genome_member_limit=40)
    manifest = (tmp_path / "sets" / "genome.fa.genome").read_text()
    member = manifest.splitlines()[3].split("\t")[1]  # the second member
    other = make_set(">chr2\n" + "TTTT" * 10 + "\n", "other.fa")
    for suffix in (".2bpb", ".vld", ".extra"):
        (tmp_path / "sets" / (member + suffix)).write_bytes(open(other + suffix, "rb").read())
    with packtool.open(path) as genome:
        assert genome.fetch("chr1", 0, 4) == "ACGT"
        with pytest.raises(ValueError, match="genome changed or damaged"):
            genome.fetch("chr2", 0, 4)


@pytest.mark.parametrize("member_limit", [None, 30], ids=["set", "genome"])
def test_stats_and_digests_are_those_of_the_tool(make_set, member_limit):
    """stats() per record and for the whole set or genome give the tool's
    --stats figures, digests() its --digests, and the digests are those of
    the letters in upper case."""
    import hashlib
    import base64
    text = ">a desc\nACGTNNNNacgtRYnnNNAC\nGT-.*\n>b\nGGGCCCnnnnAAAT\n>c\n>d\nACGTTT\n"
    base = make_set(text, genome_member_limit=member_limit)

    def tool_rows(*options):
        lines = subprocess.run([os.environ["PACKTOOL_BIN"], *options, base],
                               capture_output=True, text=True, check=True).stdout.splitlines()
        header = lines[0].split("\t")
        return [dict(zip(header, line.split("\t"))) for line in lines[1:]]

    letter_columns = [("A", "A"), ("C", "C"), ("G", "G"), ("T", "T"), ("N", "N"), ("other", "other"),
                      ("lower", "lower"), ("N_runs", "N_runs"), ("sum_gap", "gap_letters")]
    with packtool.open(base) as s:
        assert ("genome" in repr(s)) == (member_limit is not None)
        for row in tool_rows("--stats", "--by-record"):
            got = s.stats(row["name"])
            for column, key in [("length", "length")] + letter_columns:
                assert got[key] == int(row[column]), (row["name"], column)
            assert "%.2f" % (got["gc"] * 100) == row["GC(%)"]
        whole = s.stats()
        [row] = tool_rows("--stats")
        for column, key in [("num_seqs", "num_seqs"), ("sum_len", "length"), ("min_len", "min_len"),
                            ("max_len", "max_len"), ("N50", "N50"), ("L50", "L50")] + letter_columns:
            assert whole[key] == int(row[column]), column
        assert "%.1f" % whole["avg_len"] == row["avg_len"] and "%.2f" % (whole["gc"] * 100) == row["GC(%)"]
        assert (whole["num_seqs"], whole["length"], whole["min_len"], whole["max_len"]) == (4, 45, 0, 25)
        assert (whole["N50"], whole["L50"], whole["N_runs"]) == (25, 1, 3)
        digest_lines = subprocess.run([os.environ["PACKTOOL_BIN"], "--digests", base],
                                      capture_output=True, text=True, check=True).stdout.splitlines()
        letters = expected_records(text)
        assert [line.split("\t")[0] for line in digest_lines] == list(letters)
        for line, (name, sequence) in zip(digest_lines, letters.items()):
            upper = sequence.upper().encode()
            sha = base64.urlsafe_b64encode(hashlib.sha512(upper).digest()[:24]).decode()
            assert s.digests(name) == {"md5": hashlib.md5(upper).hexdigest(), "sha512t24u": sha}
            assert line.split("\t")[2:] == [s.digests(name)["md5"], "SQ." + sha]
        with pytest.raises(KeyError):
            s.stats("missing")


def test_a_folder_reads_as_one_view_through_its_catalog_or_set_by_set(make_set, tmp_path):
    """Its sets and genomes in name order, a genome's records in input order;
    the same answers with a catalog as without; a name two of them hold is an
    error when asked for, and a set changed behind the catalog is refused."""
    a_text, b_text = ">a1\nACGTNNacgt\n>dup\nTT\n", ">b1\nGGGG\n>dup\nCC\n"
    make_set(a_text, "a.fa")
    make_set(b_text, "b.fa")
    make_set(GENOME_TEXT, "g.fa", genome_member_limit=40)
    folder = str(tmp_path / "sets")
    expected = {**expected_records(a_text), **expected_records(b_text), **expected_records(GENOME_TEXT)}
    del expected["dup"]

    def check(view):
        assert "folder" in repr(view)
        assert view.records == ["a1", "dup", "b1", "dup", "chr1", "m54006/123/ccs", "chr2"]
        for name, letters in expected.items():
            assert view.fetch(name, 0, len(letters)) == letters
            assert view.lengths[name] == len(letters)
        assert view.fetch("chr1:3-6") == "GTNN"
        assert view["chr2"][4:8] == "ACGT"
        with pytest.raises(ValueError, match="dup.*is in both .*a.fa and .*b.fa"):
            view.fetch("dup", 0, 1)
        with pytest.raises(KeyError):
            view.fetch("none", 0, 1)

    with packtool.open(folder) as set_by_set:
        check(set_by_set)
        pickled = pickle.dumps(set_by_set)
    subprocess.run([os.environ["PACKTOOL_BIN"], "-q", "--catalog", folder], check=True)
    with packtool.open(folder) as through_catalog:
        check(through_catalog)
        assert pickle.loads(pickled).records == through_catalog.records

    # b.fa's files overwritten in place: the folder's time stays, the set's stamp does not.
    (tmp_path / "b.fa").write_text(">b1\nTTTT\n>dup\nCC\n")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    subprocess.run([os.environ["PACKTOOL_BIN"], "-q", str(elsewhere), str(tmp_path / "b.fa")], check=True)
    for suffix in (".2bpb", ".extra"):
        with open(folder + "/b.fa" + suffix, "r+b") as target:
            target.write((elsewhere / ("b.fa" + suffix)).read_bytes())
    with packtool.open(folder) as stale:
        assert stale.fetch("a1", 0, 4) == "ACGT"
        with pytest.raises(ValueError, match="changed"):
            stale.fetch("b1", 0, 4)
