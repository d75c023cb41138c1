#!/usr/bin/env python3
"""Archives made to cost a read-back time and memory, for the hostile-archive
test and the read-back benchmark: hostile_archives.py DIR LOG writes into DIR

  zeros.tgz    a tar.gz whose first entry is 1 GiB of zeros (a few MB packed)
               and whose second is LOG as ACT.LOG: passing over the first
               means inflating it;
  marks.zip    a zip whose deflated entry, said to be LOG, is 64 MiB of
               deflate marks (00 00 FF FF): no stream of the built-in PKZIP's;
  entries.zip  4,000 central-directory entries over one deflated entry of
               5 MB of zeros, each named as its local header (E.LOG);
  nested.tgz   LOG's tar in a gzip in a gzip in a gzip, which no archiver
               makes (a stream nested in itself without end would hold a
               reader for ever).
"""
import gzip
import io
import os
import struct
import sys
import tarfile
import zlib

NAME = b"ACT.LOG"


class Zeros(io.RawIOBase):
    def __init__(self, n):
        self.left = n

    def readinto(self, b):
        n = min(len(b), self.left)
        b[:n] = bytes(n)
        self.left -= n
        return n

    def readable(self):
        return True


def local_header(crc, packed, size, name):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, packed, size, len(name), 0) + name


def central_entry(crc, packed, size, name):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, packed, size,
                       len(name), 0, 0, 0, 0, 0, 0) + name


def end_record(count, central, data):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(data), 0)


def main(out, log_path):
    log = open(log_path, "rb").read()

    with open(os.path.join(out, "zeros.tgz"), "wb") as raw:
        z = zlib.compressobj(1, zlib.DEFLATED, 31)

        class Out:
            def write(self, data):
                raw.write(z.compress(data))
                return len(data)

            def flush(self):
                pass

        with tarfile.open(fileobj=Out(), mode="w|") as tar:
            big = tarfile.TarInfo("zeros")
            big.size = 1 << 30
            tar.addfile(big, io.BufferedReader(Zeros(big.size), 1 << 20))
            entry = tarfile.TarInfo(NAME.decode())
            entry.size = len(log)
            tar.addfile(entry, io.BytesIO(log))
        raw.write(z.flush())

    packed = b"\x00\x00\xff\xff" * (16 << 20)
    data = local_header(0, len(packed), len(log), NAME) + packed
    central = central_entry(0, len(packed), len(log), NAME)
    open(os.path.join(out, "marks.zip"), "wb").write(data + central + end_record(1, central, data))

    body = zlib.compressobj(9, zlib.DEFLATED, -15)
    five = body.compress(bytes(5 << 20)) + body.flush()
    crc = zlib.crc32(bytes(5 << 20))
    data = local_header(crc, len(five), 5 << 20, b"E.LOG") + five
    central = b"".join(central_entry(crc, len(five), 5 << 20, b"E.LOG") for i in range(4000))
    open(os.path.join(out, "entries.zip"), "wb").write(data + central + end_record(4000, central, data))

    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w") as t:
        t.add(log_path, NAME.decode())
    nested = gzip.compress(gzip.compress(gzip.compress(tar.getvalue(), 1), 1), 1)
    open(os.path.join(out, "nested.tgz"), "wb").write(nested)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
