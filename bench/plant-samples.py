#!/usr/bin/python3
"""Makes a deep-scan benchmark image: SIZE_MIB of random data with every sample
of the carving fixtures (the files listed in their manifests, not the gaps
between them) written at sector boundaries, COPIES times. The files are spread
evenly over the image, with long stretches of random data between them, as
leftovers lie in the free space of a used card. Prints the planted bytes.
Samples whose manifest rule is not "exact" are left out: the synthetic
stand-ins with random bodies (no format tells where they end) and the kinds
that are recognised but not carved.

  bench/plant-samples.py IMAGE SIZE_MIB COPIES FIXTURE.img [FIXTURE.img ...]

Each FIXTURE.img needs its FIXTURE.manifest beside it.
"""
import os
import random
import sys

SECTOR = 512


def samples(fixture):
    with open(fixture, "rb") as f:
        image = f.read()
    manifest = os.path.splitext(fixture)[0] + ".manifest"
    with open(manifest) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            offset, _ext, length, _sha, rule = line.split()[:5]
            if rule != "exact":
                continue
            yield image[int(offset):int(offset) + int(length)]


def main():
    image, size_mib, copies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    files = [data for fixture in sys.argv[4:] for data in samples(fixture)]
    size = size_mib * 1048576
    with open(image, "wb") as f:
        chunk = 1 << 24
        for _ in range(size // chunk):
            f.write(os.urandom(chunk))
        f.write(os.urandom(size % chunk))
    rng = random.Random(1)
    planted = 0
    slots = copies * len(files)
    with open(image, "r+b") as f:
        for slot in range(slots):
            data = files[slot % len(files)]
            start = size * slot // slots // SECTOR * SECTOR
            end = size * (slot + 1) // slots // SECTOR * SECTOR
            room = (end - start - len(data)) // SECTOR
            if room < 1:
                continue
            at = start + rng.randint(1, min(room, 64)) * SECTOR
            f.seek(at)
            f.write(data)
            planted += len(data)
    print(planted)


if __name__ == "__main__":
    main()
