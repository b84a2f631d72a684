"""zov.dask: the zov functions on Dask arrays, chunk by chunk, on any scheduler.

Imported only when asked (``import zov.dask``) and only where Dask is
installed (Debian: python3-dask; python3-distributed for a cluster).  Every
function gives, byte for byte, what the whole-picture zov call gives, for any
chunking: the morphology by one ``map_overlap`` whose depth is the function's
reach (``StructuringFunction.reach()``; both passes of an opening or
closing), without padding at the picture's edges; the pixelwise requests
block by block; ``segment`` by chunk labellings joined over the seams;
``recgray`` by rounds of chunk-wise reconstructions until nothing changes.

Arguments are checked here, in the caller, before any task is made: a bad
structuring function, factor or threshold raises at once, never as a failed
task on a worker.  Everything of zov ships to processes and hosts: every
object and result pickles (StructuringFunction, Sampler with its seeds, the
arrays and lists), and so do zov's functions (by name).  A Sampler pickled
while another thread draws on it waits for that draw and ships the seeds it
leaves.  Files are opened by their paths in the tasks: on a cluster, paths
that the workers see.

Example:
    import zov, zov.dask
    a = zov.dask.read_tiff("big.tif", chunks=4096)
    zov.dask.write_tiff("opened.tif", zov.dask.opening(a, zov.disk(10)))
"""
import os
import tempfile
from functools import partial

import numpy as np
import dask
import dask.array as da

import zov

__all__ = ["read_tiff", "write_tiff", "dilation", "erosion", "opening", "closing",
           "opening_plain", "closing_plain", "maximum", "minimum", "mfsubtraction",
           "threshold", "complement", "segment", "evaluate", "recgray"]


def _array(a):
    """A 2-D uint8 Dask array of a (a Dask array as it is, else numpy's)."""
    if not isinstance(a, da.Array):
        a = da.from_array(np.asarray(a), chunks="auto")
    if a.ndim != 2:
        raise ValueError("zov.dask: a picture is a 2-D array, not %d-D" % a.ndim)
    if a.dtype != np.uint8:
        raise ValueError("zov.dask: a picture is a uint8 array, not %s" % a.dtype)
    return a


def _function(footprint, fs, weights, name):
    """The structuring function of a call, as the zov operators take it."""
    if footprint is not None and fs is not None:
        raise TypeError("%s() takes the structuring function once: footprint or fs, not "
                        "both" % name)
    given = fs if footprint is None else footprint
    if given is None:
        raise TypeError("%s() needs a structuring function (footprint)" % name)
    if isinstance(given, zov.StructuringFunction):
        if weights is not None:
            raise TypeError("%s(): weights= goes with a footprint array, not with a "
                            "StructuringFunction" % name)
        return given
    return zov.StructuringFunction.from_footprint(given, weights)


def _needed(f, two_passes):
    """The overlap (rows, columns) an output pixel needs: the reach of the
    dilation (or of the erosion, mirrored), the larger way; for an opening
    or closing each pass's reach added, way by way (the second pass reads
    the first's pixels up to its reach, and each of them its sources up to
    the first's): rows up + down, columns left + right, which is more than
    the spans of y and x when the origin is not a point."""
    up, down, left, right = f.reach()
    if two_passes:
        return up + down, left + right
    return max(up, down), max(left, right)


def _depth(f, two_passes, depth, name):
    need = _needed(f, two_passes)
    if depth is None:
        return need
    if isinstance(depth, (int, np.integer)):
        depth = (int(depth), int(depth))
    depth = tuple(int(d) for d in depth)
    if len(depth) != 2 or depth[0] < need[0] or depth[1] < need[1]:
        raise ValueError("zov.dask.%s: the depth %s is too small for the structuring "
                         "function, which reaches %d rows and %d columns" %
                         (name, depth, need[0], need[1]))
    return depth


# The tasks call zov's functions by name: pybind11's functions do not pickle
# (their __self__ is a capsule), the functions of this module do, by name.
def _call(name, *args):
    return getattr(zov, name)(*args)


def _block(name, f, block):
    return getattr(zov, name)(block, f)


def _morph(name, two_passes, picture, footprint, fs, weights, depth):
    f = _function(footprint, fs, weights, name)
    a = _array(picture)
    d = _depth(f, two_passes, depth, name)
    return da.map_overlap(partial(_block, name, f), a, depth={0: d[0], 1: d[1]},
                          boundary="none", dtype=np.uint8, trim=True)


def dilation(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """dilation(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.dilation by chunks: one map_overlap of the function's reach,
    max(up, down) rows and max(left, right) columns (StructuringFunction.reach()).

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.dilation takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("dilation", False, picture, footprint, fs, weights, depth)


def erosion(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """erosion(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.erosion by chunks: one map_overlap of the function's reach,
    mirrored (the same overlap as the dilation's).

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.erosion takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("erosion", False, picture, footprint, fs, weights, depth)


def opening(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """opening(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.opening by chunks: one map_overlap covering both passes, up + down
    rows and left + right columns of the reach (the erosion's pixels that the
    dilation reads, each with its own sources).

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.opening takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("opening", True, picture, footprint, fs, weights, depth)


def closing(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """closing(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.closing by chunks, the overlap of opening's.

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.closing takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("closing", True, picture, footprint, fs, weights, depth)


def opening_plain(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """opening_plain(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.opening_plain by chunks, the overlap of opening's.

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.opening_plain takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("opening_plain", True, picture, footprint, fs, weights, depth)


def closing_plain(picture, footprint=None, *, fs=None, weights=None, depth=None):
    """closing_plain(picture, footprint, *, fs=None, weights=None, depth=None) -> dask array:
    zov.closing_plain by chunks, the overlap of opening's.

    The structuring function is a StructuringFunction or a numpy footprint
    (weights= its values), as zov.closing_plain takes it; depth= (an int, or rows and
    columns) widens the overlap and is refused (ValueError) below the one the
    function needs.  Chunks smaller than the overlap are joined by Dask."""
    return _morph("closing_plain", True, picture, footprint, fs, weights, depth)


def _pair(a, b):
    a, b = _array(a), _array(b)
    if a.shape != b.shape:
        raise ValueError("zov.dask: the pictures differ in size: %s and %s" % (a.shape, b.shape))
    return a, b.rechunk(a.chunks)


def maximum(a, b):
    """maximum(a, b) -> dask array: zov.maximum block by block (b rechunked as a;
    ValueError at once when the sizes differ)."""
    a, b = _pair(a, b)
    return da.map_blocks(partial(_call, "maximum"), a, b, dtype=np.uint8)


def minimum(a, b):
    """minimum(a, b) -> dask array: zov.minimum block by block."""
    a, b = _pair(a, b)
    return da.map_blocks(partial(_call, "minimum"), a, b, dtype=np.uint8)


def threshold(picture, thr):
    """threshold(picture, thr) -> dask array: zov.threshold block by block (thr
    checked at once, as zov checks it)."""
    a = _array(picture)
    zov.threshold(np.zeros((1, 1), np.uint8), thr)  # refuses what zov refuses
    return da.map_blocks(partial(_call, "threshold"), a, thr, dtype=np.uint8)


def complement(picture):
    """complement(picture) -> dask array: zov.complement block by block."""
    return da.map_blocks(partial(_call, "complement"), _array(picture), dtype=np.uint8)


def _first_failure(a, b, factor, r0, c0, ncols):
    """(raster index, message) of the first pixel of the block for which
    zov.mfsubtraction fails, or None."""
    try:
        zov.mfsubtraction(a, b, factor)
        return None
    except ValueError:
        pass
    for r in range(a.shape[0]):
        try:
            zov.mfsubtraction(a[r:r + 1], b[r:r + 1], factor)
            continue
        except ValueError:
            pass
        for c in range(a.shape[1]):
            try:
                zov.mfsubtraction(a[r:r + 1, c:c + 1], b[r:r + 1, c:c + 1], factor)
            except ValueError as e:
                return ((r0 + r) * ncols + c0 + c, str(e))
    raise AssertionError("zov.dask: a failing mfsubtraction with no failing pixel")


def _earliest(*found):
    found = [f for f in found if f is not None]
    return min(found) if found else None


def _mfsub_block(a, b, factor, failure):
    failure = failure.item() if isinstance(failure, np.ndarray) else failure
    if failure is not None:
        raise ValueError(failure[1])
    return zov.mfsubtraction(a, b, factor)


def mfsubtraction(a, b, factor):
    """mfsubtraction(a, b, factor) -> dask array: zov.mfsubtraction block by block,
    with its error: when a pixel fails, computing the array raises the
    ValueError of the first failing pixel in raster order over the whole
    picture (the whole call's message), and no block's result is given.  Each
    block is looked at before any result is made (a pass of its own over the
    blocks); the factor is checked at once."""
    a, b = _pair(a, b)
    zov.mfsubtraction(np.zeros((1, 1), np.uint8), np.zeros((1, 1), np.uint8), factor)
    rows, cols = a.chunks
    r0s = np.cumsum((0,) + rows[:-1])
    c0s = np.cumsum((0,) + cols[:-1])
    ab, bb = a.to_delayed(), b.to_delayed()
    checks = [dask.delayed(_first_failure, pure=True)(ab[i, j], bb[i, j], factor, int(r0s[i]),
                                                     int(c0s[j]), a.shape[1])
              for i in range(len(rows)) for j in range(len(cols))]
    failure = da.from_delayed(dask.delayed(_as_object)(dask.delayed(_earliest)(*checks)),
                              shape=(), dtype=object)
    return da.blockwise(_mfsub_block, "ij", a, "ij", b, "ij", factor, None, failure, "",
                        dtype=np.uint8)


def _as_object(v):
    out = np.empty((), dtype=object)
    out[()] = v
    return out


# ---- Reading and writing -------------------------------------------------------

def _region(path, r0, r1, c0, c1):
    rows, _ = zov._read_tiff_rows(path, r0, r1)
    return np.ascontiguousarray(rows[:, c0:c1])


def read_tiff(path, chunks="auto"):
    """read_tiff(path, chunks="auto") -> dask array: zov.read_tiff(path) by regions,
    the same bytes.  Each task opens the file by its path (on a cluster, a path
    the workers see) and reads the rows of its chunk, decoded from the first
    row of the strip that holds them (tiles: the tiles that cross them), in
    classic TIFF and BigTIFF files.  The size and the type are read at once:
    a file that does not open or is not an 8-bit gray picture raises here the
    OSError or ValueError of zov.read_tiff; a damaged strip or tile raises
    OSError when a chunk that reads it is computed.  chunks as Dask takes them."""
    path = os.fspath(path)
    first, nrows = zov._read_tiff_rows(path, 0, 0)
    shape = (int(nrows), first.shape[1])
    chunks = da.core.normalize_chunks(chunks, shape, dtype=np.uint8)
    token = dask.base.tokenize(path, os.stat(path).st_mtime_ns, shape, chunks)
    blocks = []
    r0 = 0
    for h in chunks[0]:
        row, c0 = [], 0
        for w in chunks[1]:
            task = dask.delayed(_region, pure=True, name="zov-read-%s-%d-%d" % (token, r0, c0))
            row.append(da.from_delayed(task(path, r0, r0 + h, c0, c0 + w), shape=(h, w),
                                       dtype=np.uint8))
            c0 += w
        blocks.append(row)
        r0 += h
    return da.block(blocks)


class _Scratch:
    """The scratch file of write_tiff as a store target: each task maps the
    file by its name and writes its block there, so that the target ships to
    worker processes (and to hosts that see the same folder)."""

    def __init__(self, path, shape):
        self.path, self.shape = path, shape

    def __setitem__(self, key, value):
        mm = np.memmap(self.path, dtype=np.uint8, mode="r+", shape=self.shape)
        mm[key] = value
        mm.flush()
        del mm


def write_tiff(path, picture, *, durable=True, scratch=None):
    """write_tiff(path, picture, *, durable=True, scratch=None) -> None: the file
    zov.write_tiff writes, byte for byte, whole or not at all.  A Dask array is
    stored chunk by chunk into a scratch file as large as the picture (in the
    folder `scratch`, else the temporary directory; on a cluster a folder the
    workers see too), removed after, which zov.write_tiff then writes."""
    if not isinstance(picture, da.Array):
        return zov.write_tiff(path, picture, durable=durable)
    a = _array(picture)
    os.fspath(path)
    with tempfile.NamedTemporaryFile(dir=scratch, prefix="zov-dask-", suffix=".raw") as tmp:
        tmp.truncate(a.shape[0] * a.shape[1])
        tmp.flush()
        da.store(a, _Scratch(tmp.name, a.shape), lock=False)
        mm = np.memmap(tmp.name, dtype=np.uint8, mode="r", shape=a.shape)
        try:
            zov.write_tiff(path, mm, durable=durable)
        finally:
            del mm


# ---- Segmentation ---------------------------------------------------------------

def _inner(block, r0, c0, nrows, ncols):
    """The pixels segment labels: values 0..254 in rows 1..nrows-2 and
    columns 1..ncols-2 (the whole picture's border rule)."""
    h, w = block.shape
    rows = np.arange(r0, r0 + h)[:, None]
    cols = np.arange(c0, c0 + w)[None, :]
    return (block <= 254) & (rows >= 1) & (rows <= nrows - 2) & (cols >= 1) & (cols <= ncols - 2)


def _segment_chunk(halo, measure, r0, c0, hr0, hc0, nrows, ncols, want_list):
    """One chunk: its local labelling (zov.segment of the chunk alone, its
    pixels all inner), the starters (defect pixels whose left, upper-left,
    upper and upper-right neighbours are not: they take segment's
    provisional labels), and what the join needs."""
    h, w = measure.shape
    inner_halo = _inner(halo, hr0, hc0, nrows, ncols)
    # inner mask over rows r0-1 .. r0+h-1 and columns c0-1 .. c0+w (False outside)
    ext = np.zeros((h + 1, w + 2), bool)
    ext[hr0 - (r0 - 1):hr0 - (r0 - 1) + halo.shape[0],
        hc0 - (c0 - 1):hc0 - (c0 - 1) + halo.shape[1]] = inner_halo
    me = ext[1:, 1:w + 1]
    starter = me & ~ext[1:, 0:w] & ~ext[:-1, 0:w] & ~ext[:-1, 1:w + 1] & ~ext[:-1, 2:w + 2]
    pad = np.full((h + 2, w + 2), 255, np.uint8)
    pad[1:-1, 1:-1] = np.where(me, 0, 255)
    mpad = np.zeros((h + 2, w + 2), np.uint8)
    mpad[1:-1, 1:-1] = measure
    lst, lab = zov.segment(pad, mpad)
    lab = lab[1:-1, 1:-1]
    numbers, first = np.unique(lst["number"], return_index=True)
    fr = lst["row"][first] - 1
    fc = lst["column"][first] - 1
    prefix = np.cumsum(starter, axis=1)
    out = {
        "numbers": numbers.astype(np.int64),
        "first": (r0 + fr).astype(np.int64) * ncols + (c0 + fc),
        "first_row": (r0 + fr).astype(np.int64),
        "prefix": prefix[fr, fc].astype(np.int64),
        "starters": starter.sum(axis=1).astype(np.int64),
        "top": lab[0].copy(), "bottom": lab[-1].copy(),
        "left": lab[:, 0].copy(), "right": lab[:, -1].copy(),
    }
    if want_list:
        out["list"] = np.stack([lst["row"].astype(np.int64) - 1 + r0,
                                lst["column"].astype(np.int64) - 1 + c0,
                                lst["number"].astype(np.int64),
                                lst["measure"].astype(np.int64)])
    return out


def _segment_labels(halo, measure, r0, c0, hr0, hc0, nrows, ncols, numbers, table):
    """The chunk's labels again (the first pass keeps only its edges), mapped
    to the whole picture's numbers by table (numbers: the local ones)."""
    h, w = measure.shape
    me = _inner(halo, hr0, hc0, nrows, ncols)[r0 - hr0:r0 - hr0 + h, c0 - hc0:c0 - hc0 + w]
    pad = np.full((h + 2, w + 2), 255, np.uint8)
    pad[1:-1, 1:-1] = np.where(me, 0, 255)
    _, lab = zov.segment(pad, np.zeros((h + 2, w + 2), np.uint8))
    lab = lab[1:-1, 1:-1]
    res = np.zeros((h, w), np.int32)
    hit = lab != 0
    res[hit] = table[np.searchsorted(numbers, lab[hit])]
    return res


def _pairs_across(u, v):
    """The label pairs of two facing lines of pixels of one length (u[k]
    touches v[k-1], v[k] and v[k+1]), both labelled."""
    pairs = []
    n = len(u)
    for s in (-1, 0, 1):
        a = u[max(0, -s):n - max(0, s)]
        b = v[max(0, s):n - max(0, -s)]
        keep = (a != 0) & (b != 0)
        pairs.append((a[keep], b[keep]))
    return pairs


def _components(n, u, v):
    """The smallest node of every node's component over the edges (u, v)."""
    rep = np.arange(n)
    while True:
        lo = np.minimum(rep[u], rep[v])
        new = rep.copy()
        np.minimum.at(new, rep[u], lo)
        np.minimum.at(new, rep[v], lo)
        while True:
            jumped = new[new]
            if np.array_equal(jumped, new):
                break
            new = jumped
        if np.array_equal(new, rep):
            return rep
        rep = new


def segment(defect, measure, *, labels=True):
    """segment(defect, measure, *, labels=True) -> (list, labels): zov.segment by
    chunks, the whole picture's list and numbers.  Each chunk is labelled alone
    (with a halo of one row above and a column each side for the defects'
    first pixels, and the whole picture's border rule: only rows 1 .. rows-2
    and columns 1 .. columns-2 are labelled); the chunks' defects are joined
    over the seams (corners included), and each defect takes segment's number:
    the count, in raster order, of the pixels that open a defect (no defect
    pixel left, upper-left, above or upper-right) up to its first pixel.  The
    list (a numpy structured array, as zov.segment's) is computed now and held
    in memory; labels is a dask int32 array (each chunk labelled again when it
    is computed); labels=False returns the list alone.  defect may be a
    boolean mask, as zov.segment takes it."""
    if not isinstance(defect, da.Array):
        defect = np.asarray(defect)
    if defect.dtype == bool:
        defect = da.where(defect, np.uint8(0), np.uint8(255)).astype(np.uint8) \
            if isinstance(defect, da.Array) else np.where(defect, 0, 255).astype(np.uint8)
    d = _array(defect)
    m = _array(measure)
    if d.shape != m.shape:
        raise ValueError("zov.dask: the pictures differ in size: %s and %s" % (d.shape, m.shape))
    m = m.rechunk(d.chunks)
    nrows, ncols = d.shape
    rows, cols = d.chunks
    r0s = [int(x) for x in np.cumsum((0,) + rows[:-1])]
    c0s = [int(x) for x in np.cumsum((0,) + cols[:-1])]
    args = {}
    for i, (r0, h) in enumerate(zip(r0s, rows)):
        for j, (c0, w) in enumerate(zip(c0s, cols)):
            hr0, hc0 = max(r0 - 1, 0), max(c0 - 1, 0)
            args[i, j] = (d[hr0:r0 + h, hc0:min(c0 + w + 1, ncols)], m[r0:r0 + h, c0:c0 + w],
                          r0, c0, hr0, hc0, nrows, ncols)
    keys = sorted(args)
    parts = dask.compute(*[dask.delayed(_segment_chunk)(*args[k], True) for k in keys])
    part = dict(zip(keys, parts))
    ni, nj = len(rows), len(cols)
    # nodes: every chunk's local defects, numbered by their first pixel
    base, total = {}, 0
    for k in keys:
        base[k] = total
        total += len(part[k]["numbers"])

    def node(k, lab):
        return base[k] + np.searchsorted(part[k]["numbers"], lab)

    eu, ev = [np.zeros(0, np.int64)], [np.zeros(0, np.int64)]

    def join(k1, line1, k2, line2):
        for x, y in _pairs_across(part[k1][line1], part[k2][line2]):
            eu.append(node(k1, x))
            ev.append(node(k2, y))

    for i in range(ni):
        for j in range(nj):
            if j + 1 < nj:
                join((i, j), "right", (i, j + 1), "left")
            if i + 1 < ni:
                join((i, j), "bottom", (i + 1, j), "top")
            for dj in (-1, 1):  # the corners of diagonal chunks
                if i + 1 < ni and 0 <= j + dj < nj:
                    a = part[i, j]["bottom"][-1 if dj == 1 else 0]
                    b = part[i + 1, j + dj]["top"][0 if dj == 1 else -1]
                    if a and b:
                        eu.append(node((i, j), np.array([a])))
                        ev.append(node((i + 1, j + dj), np.array([b])))
    first = np.concatenate([part[k]["first"] for k in keys] + [np.zeros(0, np.int64)])
    order = np.argsort(first, kind="stable")
    where = np.empty(total, np.int64)
    where[order] = np.arange(total)  # node -> its place by first pixel
    u = where[np.concatenate(eu)]
    v = where[np.concatenate(ev)]
    root = order[_components(total, u, v)[where]]  # node -> the node of its first pixel
    # segment's number: the starters before and at the first pixel, in raster order
    row_total = np.zeros(nrows, np.int64)
    left_of = {}
    for i, r0 in enumerate(r0s):
        run = np.zeros(rows[i], np.int64)
        for j in range(nj):
            left_of[i, j] = run.copy()
            run += part[i, j]["starters"]
        row_total[r0:r0 + rows[i]] = run
    before = np.concatenate(([0], np.cumsum(row_total)[:-1]))
    rank = np.zeros(total, np.int64)
    for k in keys:
        p = part[k]
        fr = p["first_row"]
        rank[base[k]:base[k] + len(fr)] = (before[fr] + left_of[k][fr - r0s[k[0]]] + p["prefix"])
    number = rank[root]
    lists = []
    for k in keys:
        p = part[k]
        e = p["list"]
        if e.shape[1]:
            e = e.copy()
            e[2] = number[base[k] + np.searchsorted(p["numbers"], e[2])]
            lists.append(e)
    e = np.concatenate(lists, axis=1) if lists else np.zeros((4, 0), np.int64)
    e = e[:, np.lexsort((e[1], e[0]))]
    out = np.zeros(e.shape[1], dtype=[("row", np.int32), ("column", np.int32),
                                      ("number", np.int32), ("measure", np.int32)])
    for f, row in zip(("row", "column", "number", "measure"), e):
        out[f] = row
    if not labels:
        return out
    blocks = []
    for i in range(ni):
        line = []
        for j in range(nj):
            k = (i, j)
            table = number[base[k]:base[k] + len(part[k]["numbers"])].astype(np.int32)
            task = dask.delayed(_segment_labels)(*args[k], part[k]["numbers"], table)
            line.append(da.from_delayed(task, shape=(rows[i], cols[j]), dtype=np.int32))
        blocks.append(line)
    return out, da.block(blocks)


def evaluate(found, reference, *, detail=False):
    """evaluate(found, reference, *, detail=False) -> zov.evaluate's answer, computed
    whole: the lists hold the defect pixels alone (segment holds its list in
    memory already) and the evaluation's memory is linear in them, while its
    trace (one line per pair of defect numbers) is one text in any case.
    Dask arrays are computed first; files and arrays are taken as zov takes
    them."""
    found = found.compute() if isinstance(found, da.Array) else found
    reference = reference.compute() if isinstance(reference, da.Array) else reference
    return zov.evaluate(found, reference, detail=detail)


# ---- Reconstruction -------------------------------------------------------------

def _recgray_block(marker, mask):
    return zov.recgray(marker, mask)


def recgray(marker, mask, *, rounds=False):
    """recgray(marker, mask, *, rounds=False) -> dask array (rounds=True: (array,
    rounds)): zov.recgray by rounds.  Each round reconstructs every chunk with a
    halo of one pixel (the neighbours across the seams, as the last round left
    them), keeping its interior; rounds go on until one changes nothing.  Every
    value a round gives is at most the complete reconstruction's, and a picture
    that no round changes is stable at every pixel, seams included: it is the
    reconstruction.  The rounds are at most one more than the seam crossings
    of the path that carries a pixel's value, the most over the pixels (a snake
    across k seams: about k + 2); each round is computed (persist) before the
    next."""
    k, g = _pair(marker, mask)
    if k.shape != g.shape:
        raise ValueError("zov.dask: the marker and the mask differ in size")
    cur = k
    count = 0
    while True:
        nxt = da.map_overlap(_recgray_block, cur, g, depth={0: 1, 1: 1}, boundary="none",
                             dtype=np.uint8, trim=True).persist()
        count += 1
        if not bool((nxt != cur).any().compute()):
            return (nxt, count) if rounds else nxt
        cur = nxt
