"""Large pictures for the memory and largest-picture benchmarks, made band by
band so that the benchmark's own process never holds a whole picture.

A picture of n x n pixels is a 4096 x 4096 natural-looking picture
(workloads.natural_picture) laid out over the plane, every 4096-square block
shifted by its own offsets, plus a little noise of its own: deterministic,
not periodic within a block row or column.  It is written first as an
uncompressed classic TIFF (strips of 16 rows, written here) and then
LZW-compressed by tiffcp, as the other workloads are.  The uncompressed file
stays beside it: crops are cut out of it through numpy.memmap.
"""
import os
import struct
import subprocess

import numpy as np

import workloads as wl

BAND = 256  # rows made at a time (divides 4096)
STRIP = 16  # rows per strip of the uncompressed files


def _tile():
    if not hasattr(_tile, "pic"):
        _tile.pic = wl.natural_picture(4096, 4096)
    return _tile.pic


def band(n, r0, h, seed=7):
    """Rows r0 .. r0+h-1 of the n x n picture (h <= BAND, within one block row)."""
    t = _tile()
    rng = np.random.default_rng(seed * 100003 + r0)
    big_r = r0 // 4096
    out = np.empty((h, n), np.uint8)
    rows = np.arange(r0, r0 + h)
    for c0 in range(0, n, 4096):
        big_c = c0 // 4096
        w = min(4096, n - c0)
        rr = (rows + 1237 * big_c + 311 * big_r) % 4096
        cc = (np.arange(c0, c0 + w) + 577 * big_r + 101 * big_c) % 4096
        out[:, c0:c0 + w] = t[rr[:, None], cc[None, :]]
    noise = rng.integers(-4, 5, (h, n), dtype=np.int16)
    return np.clip(out.astype(np.int16) + noise, 0, 255).astype(np.uint8)


# ---- Uncompressed classic TIFF, written and read here ------------------------------------------

def raw_layout(ncols, nrows):
    """Offsets of an uncompressed 8-bit classic TIFF of STRIP-row strips:
    (header and directory bytes, data offset)."""
    nstrips = (nrows + STRIP - 1) // STRIP
    ntags = 10
    ifd = 8
    arrays = ifd + 2 + 12 * ntags + 4
    data = arrays + 8 * nstrips
    data = (data + 15) // 16 * 16
    if data + ncols * nrows >= 1 << 32:
        raise ValueError("an uncompressed classic TIFF of %d x %d does not fit 4 GiB" % (ncols, nrows))
    return arrays, data


def write_raw_tiff(path, ncols, nrows, rows_of):
    """Writes an uncompressed 8-bit gray classic TIFF; rows_of(r0, h) gives
    rows r0 .. r0+h-1 (h <= BAND) as a uint8 array."""
    arrays, data = raw_layout(ncols, nrows)
    nstrips = (nrows + STRIP - 1) // STRIP
    offs = [data + s * STRIP * ncols for s in range(nstrips)]
    counts = [min(STRIP, nrows - s * STRIP) * ncols for s in range(nstrips)]
    off_at, cnt_at = arrays, arrays + 4 * nstrips
    tags = [(256, 4, 1, ncols), (257, 4, 1, nrows), (258, 3, 1, 8), (259, 3, 1, 1),
            (262, 3, 1, 1), (273, 4, nstrips, off_at if nstrips > 1 else offs[0]),
            (277, 3, 1, 1), (278, 4, 1, STRIP),
            (279, 4, nstrips, cnt_at if nstrips > 1 else counts[0]), (284, 3, 1, 1)]
    with open(path + ".part", "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8))
        f.write(struct.pack("<H", len(tags)))
        for tag, typ, count, value in tags:
            if typ == 3 and count == 1:
                f.write(struct.pack("<HHIHH", tag, typ, count, value, 0))
            else:
                f.write(struct.pack("<HHII", tag, typ, count, value))
        f.write(struct.pack("<I", 0))
        f.write(struct.pack("<%dI" % nstrips, *offs))
        f.write(struct.pack("<%dI" % nstrips, *counts))
        f.write(b"\0" * (data - f.tell()))
        for r0 in range(0, nrows, BAND):
            f.write(np.ascontiguousarray(rows_of(r0, min(BAND, nrows - r0))).tobytes())
    os.replace(path + ".part", path)


def raw_memmap(path):
    """The pixels of an uncompressed 8-bit gray TIFF whose strips lie in
    order without gaps (ours, or tiffcp -c none's), as a read-only memmap."""
    with open(path, "rb") as f:
        head = f.read(8)
        if head[:4] != b"II*\0":
            raise ValueError(path + ": not a little-endian classic TIFF")
        (ifd,) = struct.unpack("<I", head[4:])
        f.seek(ifd)
        (n,) = struct.unpack("<H", f.read(2))
        tags = {}
        for _ in range(n):
            tag, typ, count, value = struct.unpack("<HHII", f.read(12))
            if typ == 3 and count == 1:
                value &= 0xFFFF
            tags[tag] = (typ, count, value)

        def array(tag):
            typ, count, value = tags[tag]
            if count == 1:
                return [value]
            f.seek(value)
            fmt = "<%d%s" % (count, "H" if typ == 3 else "I")
            return list(struct.unpack(fmt, f.read(count * (2 if typ == 3 else 4))))

        ncols, nrows = tags[256][2], tags[257][2]
        if tags.get(259, (3, 1, 1))[2] != 1 or tags.get(258, (3, 1, 8))[2] != 8:
            raise ValueError(path + ": not uncompressed 8-bit")
        offs, counts = array(273), array(279)
    for a, b, c in zip(offs, offs[1:], counts):
        if a + c != b:
            raise ValueError(path + ": strips not contiguous")
    return np.memmap(path, np.uint8, "r", offs[0], (nrows, ncols))


def lzw(raw, path):
    subprocess.run(["tiffcp", "-c", "lzw", raw, path], check=True)


def make_picture(work, n, log, seed=7):
    """Makes pic<n>.raw.tif and pic<n>.tif (LZW) once; answers the prefix."""
    prefix = "pic%d" % n
    raw, tif = os.path.join(work, prefix + ".raw.tif"), os.path.join(work, prefix + ".tif")
    if not os.path.exists(tif):
        log("  making %s (%d x %d)" % (tif, n, n))
        write_raw_tiff(raw, n, n, lambda r0, h: band(n, r0, h, seed))
        lzw(raw, tif)
    return prefix


def make_derived(work, prefix, name, fn, ncols=None, nrows=None, keep_raw=False):
    """Makes <prefix>_<name>.tif from the picture, band by band: fn(band, r0);
    with keep_raw its uncompressed form <prefix>_<name>.raw.tif stays too.
    Answers the path of the LZW file."""
    raw_in = raw_memmap(os.path.join(work, prefix + ".raw.tif"))
    nrows = nrows or raw_in.shape[0]
    ncols = ncols or raw_in.shape[1]
    raw = os.path.join(work, "%s_%s.raw.tif" % (prefix, name))
    tif = os.path.join(work, "%s_%s.tif" % (prefix, name))
    if not os.path.exists(tif) or (keep_raw and not os.path.exists(raw)):
        write_raw_tiff(raw, ncols, nrows,
                       lambda r0, h: fn(np.asarray(raw_in[r0:r0 + h, :ncols]), r0))
        lzw(raw, tif)
        if not keep_raw:
            os.remove(raw)
    return tif


def marker(b, r0):
    return np.clip(b.astype(np.int16) - 40, 0, 255).astype(np.uint8)


def defects(b, r0, level=30):
    return np.where(b < level, b, 255).astype(np.uint8)


def make_request_pictures(work, n, log):
    """The picture, its h-dome marker, its defect picture and its top-left
    half-size crop; answers the prefix."""
    prefix = make_picture(work, n, log)
    make_derived(work, prefix, "marker", marker)
    make_derived(work, prefix, "defects", defects)
    make_derived(work, prefix, "half", lambda b, r0: b, n // 2, n // 2)
    return prefix
