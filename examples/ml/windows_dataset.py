"""Random windows of a squashed set as a torch Dataset of whole batches.

Each item is one batch: `batch_size` windows of `length` positions drawn at
random (records weighted by how many windows they hold, either strand),
decoded by one Set.windows call into one array, so that no Python object is
made per window. Item i is always the same batch, whichever process makes
it: the seed and the item's number decide its windows.

The Set travels to the workers either way a DataLoader starts them: a forked
worker reads the parent's open set, a spawned one (macOS, and Python 3.14's
default) unpickles it, which opens the set again by path and refuses one
that changed since.

    dataset = RandomWindows(packtool.open("sets/genome.fa"), length=1000, batch_size=256, batches=10_000)
    loader = DataLoader(dataset, batch_size=None, shuffle=False, num_workers=16)
    for bases, strands in loader:   # bases: (256, 1000, 4) float32, strands: (256,) bool
        ...
"""
import numpy as np
import torch


class RandomWindows(torch.utils.data.Dataset):
    def __init__(self, sequences, length, batch_size, batches, seed=0, encoding="onehot", dtype="float32"):
        self.sequences = sequences  # a packtool.Set
        self.length = length
        self.batch_size = batch_size
        self.batches = batches
        self.seed = seed
        self.encoding = encoding
        self.dtype = dtype
        lengths = np.array([sequences.lengths[name] for name in sequences.records], np.int64)
        # Windows each record holds; records shorter than a window hold none.
        self.windows_per_record = np.maximum(lengths - length + 1, 0)
        self.first_window = np.cumsum(self.windows_per_record) - self.windows_per_record
        self.window_count = int(self.windows_per_record.sum())
        if self.window_count == 0:
            raise ValueError(f"no record holds a window of {length} positions")

    def __len__(self):
        return self.batches

    def windows_of(self, index):
        """The record indexes, starts and strands (True for '-') of batch `index`."""
        rng = np.random.default_rng([self.seed, index])
        window = rng.integers(0, self.window_count, self.batch_size)
        records = np.searchsorted(self.first_window, window, side="right") - 1
        return records, window - self.first_window[records], rng.random(self.batch_size) < 0.5

    def __getitem__(self, index):
        if not 0 <= index < self.batches:
            raise IndexError(index)
        records, starts, minus = self.windows_of(index)
        bases = self.sequences.windows(records, starts, self.length, strands=minus,
                                       encoding=self.encoding, dtype=self.dtype)
        return torch.from_numpy(bases), torch.from_numpy(minus)
