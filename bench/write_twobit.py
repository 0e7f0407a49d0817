#!/usr/bin/env python3
"""Writes a FASTA file as a .2bit file, the packed format that py2bit reads, so
that the Python benchmark can time py2bit on the same sequence. A benchmark
helper only, written from the format's public description:

  header   signature 0x1A412743, version 0, record count, reserved 0 (uint32 each)
  index    per record: name length (1 byte), name, offset of its data (uint32)
  record   length, N-block count, N-block starts, N-block sizes,
           mask-block count, mask-block starts, mask-block sizes, reserved 0,
           then the bases four to a byte (T=0, C=1, A=2, G=3), the first base
           in the two most significant bits

All numbers are little-endian. N blocks are the runs of anything but A/C/G/T,
mask blocks the runs of lower-case letters.

    write_twobit.py INPUT.fa OUTPUT.2bit
"""
import os
import struct
import sys

import numpy as np

SIGNATURE = 0x1A412743


def read_fasta(path):
    """Yields (name, sequence bytes) per record; the name is the header's first word."""
    with open(path, "rb") as f:
        text = f.read()
    for chunk in text.split(b"\n>"):
        header, _, body = chunk.partition(b"\n")
        name = header.lstrip(b">").split(None, 1)[0] if header.strip(b">").strip() else b""
        yield name, body.replace(b"\n", b"").replace(b"\r", b"")


def runs(mask):
    """Starts and sizes of the runs of True in a boolean array."""
    edges = np.diff(np.concatenate(([0], mask.view(np.int8), [0])))
    starts = np.flatnonzero(edges == 1)
    return starts, np.flatnonzero(edges == -1) - starts


def encode_record(seq):
    letters = np.frombuffer(seq, dtype=np.uint8)
    code = np.zeros(256, dtype=np.uint8)
    valid = np.zeros(256, dtype=bool)
    for letter, value in zip(b"TCAG", range(4)):
        for c in (letter, letter + 32):
            code[c] = value
            valid[c] = True
    codes = code[letters]
    codes = np.concatenate((codes, np.zeros(-len(codes) % 4, dtype=np.uint8))).reshape(-1, 4)
    packed = (codes[:, 0] << 6) | (codes[:, 1] << 4) | (codes[:, 2] << 2) | codes[:, 3]
    n_starts, n_sizes = runs(~valid[letters])
    m_starts, m_sizes = runs((letters >= ord("a")) & (letters <= ord("z")))
    parts = [struct.pack("<II", len(seq), len(n_starts)),
             n_starts.astype("<u4").tobytes(), n_sizes.astype("<u4").tobytes(),
             struct.pack("<I", len(m_starts)),
             m_starts.astype("<u4").tobytes(), m_sizes.astype("<u4").tobytes(),
             struct.pack("<I", 0), packed.astype(np.uint8).tobytes()]
    return b"".join(parts)


def write_twobit(fasta_path, out_path):
    records = [(name, encode_record(seq)) for name, seq in read_fasta(fasta_path)]
    index_size = sum(1 + len(name) + 4 for name, _ in records)
    offset = 16 + index_size
    index = []
    for name, data in records:
        index.append(struct.pack("<B", len(name)) + name + struct.pack("<I", offset))
        offset += len(data)
    if offset >= 1 << 32:
        sys.exit("write_twobit: too large for 32-bit offsets")
    temp = out_path + ".tmp"
    with open(temp, "wb") as out:
        out.write(struct.pack("<IIII", SIGNATURE, 0, len(records), 0))
        out.writelines(index)
        out.writelines(data for _, data in records)
    os.replace(temp, out_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: write_twobit.py INPUT.fa OUTPUT.2bit")
    write_twobit(sys.argv[1], sys.argv[2])
