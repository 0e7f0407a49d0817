"""Trains a small convolutional network on random windows of a squashed set,
read by 16 DataLoader workers, to tell each window's GC content: the shape of
a sequence-to-function training loop, on whatever set it is given.

    python3 examples/ml/train.py SET [--length 100] [--workers 16] [--start-method fork|spawn]
    python3 examples/ml/train.py SET --check    # workers under fork and spawn give the one-process batches

SET is a squashed set (`packtool sets genome.fa` makes sets/genome.fa). With
--check, every batch the workers make, under each start method, is compared
with the same batch made in this process; any difference ends with status 1.
"""
import argparse
import os
import sys
import time
import warnings

try:
    import torch
except ImportError:
    print("SKIPPED: torch not installed (Debian python3-torch)")
    sys.exit(0)

import packtool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from windows_dataset import RandomWindows  # noqa: E402


# DataLoader warns of more workers than processors; reading windows waits on memory, not on them.
warnings.filterwarnings("ignore", message="This DataLoader will create")


def loader(dataset, workers, start_method):
    return torch.utils.data.DataLoader(dataset, batch_size=None, shuffle=False, num_workers=workers,
                                       multiprocessing_context=start_method if workers else None)


def check(dataset, workers):
    expected = [dataset[i][0] for i in range(len(dataset))]
    for start_method in ("fork", "spawn"):
        began = time.perf_counter()
        mismatches = sum(not torch.equal(bases, expected[i])
                         for i, (bases, _) in enumerate(loader(dataset, workers, start_method)))
        print(f"{start_method}: {len(dataset)} batches from {workers} workers in "
              f"{time.perf_counter() - began:.1f} s, {mismatches} differ from this process's")
        if mismatches:
            return 1
    return 0


def train(dataset, workers, start_method, steps):
    torch.manual_seed(0)
    model = torch.nn.Sequential(
        torch.nn.Conv1d(4, 16, 9, padding=4), torch.nn.ReLU(),
        torch.nn.AdaptiveAvgPool1d(1), torch.nn.Flatten(), torch.nn.Linear(16, 1))
    optimiser = torch.optim.Adam(model.parameters(), lr=0.01)
    for step, (bases, _) in enumerate(loader(dataset, workers, start_method)):
        if step == steps:
            break
        gc = bases[:, :, 1:3].sum(dim=(1, 2)) / bases.shape[1]  # one-hot columns A, C, G, T
        loss = torch.nn.functional.mse_loss(model(bases.transpose(1, 2)).squeeze(1), gc)
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        if step % 10 == 0 or step == steps - 1:
            print(f"step {step:4d}  loss {loss.item():.5f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("set")
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--batch-size", type=int, default=64)
    parser.add_argument("--batches", type=int, default=100)
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--start-method", default="fork", choices=["fork", "spawn", "forkserver"])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    with packtool.open(args.set) as sequences:
        dataset = RandomWindows(sequences, args.length, args.batch_size, args.batches)
        if args.check:
            return check(dataset, args.workers)
        train(dataset, args.workers, args.start_method, args.batches)
    return 0


if __name__ == "__main__":
    sys.exit(main())
