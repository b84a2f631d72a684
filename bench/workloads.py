"""Deterministic workloads of the benchmark: pictures, structuring functions,
defect lists and control files, written into a work directory.

Every array comes from numpy's generator with fixed seeds, so every machine
makes the same bytes.  Pictures are written as uncompressed TIFF by OpenCV and
then LZW-compressed by libtiff's tiffcp, the form in which the toolkit's own
outputs reach the next step of a study.
"""
import os
import subprocess

import cv2
import numpy as np
import scipy.ndimage as ndi

VERSION = "4"  # bump when a workload changes, so that old work directories are remade


# ---- Pictures --------------------------------------------------------------------------

def natural_picture(n, seed):
    """An n x n 8-bit picture that looks like a photographed surface: clouds of
    1/f noise, a woven texture whose strength varies over the picture, a few
    objects with sharp edges, and sensor noise."""
    rng = np.random.default_rng(seed)
    fy = np.fft.fftfreq(n).astype(np.float32)[:, None]
    fx = np.fft.rfftfreq(n).astype(np.float32)[None, :]
    k = np.sqrt(fx * fx + fy * fy)
    k[0, 0] = 1.0
    freq = (rng.standard_normal((n, n // 2 + 1), dtype=np.float32)
            + 1j * rng.standard_normal((n, n // 2 + 1), dtype=np.float32)) / k ** 1.6
    freq[0, 0] = 0
    clouds = np.fft.irfft2(freq, s=(n, n)).astype(np.float32)
    del freq
    clouds /= clouds.std()
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float32)
    a = 0.35  # the weave runs slightly askew
    u = xx * np.cos(a) + yy * np.sin(a)
    v = -xx * np.sin(a) + yy * np.cos(a)
    weave = np.sin(2 * np.pi * u / 6.5) * np.sin(2 * np.pi * v / 9.0)
    strength = 0.5 + 0.5 * np.tanh(clouds * 0.8)
    pic = 60.0 * clouds + 25.0 * weave * strength
    del u, v, weave, strength
    # objects: discs and bars with sharp edges and their own brightness
    for _ in range(40):
        cy, cx = rng.integers(0, n, 2)
        r = rng.integers(n // 64, n // 12)
        d = (yy - cy) ** 2 + (xx - cx) ** 2 <= r * r
        pic[d] += rng.uniform(-70, 70)
    for _ in range(12):
        r0 = rng.integers(0, n)
        h = rng.integers(2, n // 100 + 3)
        pic[r0:r0 + h, :] -= rng.uniform(20, 60)
    del yy, xx
    pic += rng.normal(0.0, 7.0, (n, n)).astype(np.float32)
    lo, hi = np.percentile(pic, [0.5, 99.5])
    out = np.clip((pic - lo) * (235.0 / (hi - lo)) + 10.0, 0, 255)
    return np.rint(out).astype(np.uint8)


def spiral_path(n):
    """The pixels of a square spiral corridor one pixel wide with walls one
    pixel wide, from the corner (0, 0) inward, as a list of (row, column)."""
    path = []
    r, c = 0, 0
    dr, dc = 0, 1
    lengths = [n - 1, n - 1, n - 1]
    m = n - 3
    while m > 0:
        lengths += [m, m]
        m -= 2
    path.append((r, c))
    for length in lengths:
        for _ in range(length):
            r += dr
            c += dc
            path.append((r, c))
        dr, dc = dc, -dr  # turn right (rows grow downward)
    return path


def spiral_pictures(n):
    """Mask: the spiral corridor at 200 on walls of 0; marker: 0 but for the
    corridor's inner end.  Reconstruction must carry the value along the whole
    corridor, which turns against every raster direction about n times."""
    path = np.array(spiral_path(n))
    mask = np.zeros((n, n), np.uint8)
    mask[path[:, 0], path[:, 1]] = 200
    marker = np.zeros((n, n), np.uint8)
    marker[path[-1, 0], path[-1, 1]] = 200
    return mask, marker


def disk(radius):
    y, x = np.mgrid[-radius:radius + 1, -radius:radius + 1]
    return x * x + y * y <= radius * radius


def blob_picture(n, seed, count, measure):
    """Defect picture: background 255 and about `count` small blobs (discs of
    radius 1 to 3 and short strokes) whose pixels take values 0..254 from the
    measure picture."""
    rng = np.random.default_rng(seed)
    defect = np.zeros((n, n), bool)
    per = count // 5
    for radius in (1, 2, 3):
        seeds = np.zeros((n, n), bool)
        seeds[rng.integers(2, n - 2, per), rng.integers(2, n - 2, per)] = True
        defect |= ndi.binary_dilation(seeds, structure=disk(radius))
    for shape in (np.ones((1, 5), bool), np.eye(4, dtype=bool)):
        seeds = np.zeros((n, n), bool)
        seeds[rng.integers(3, n - 3, per), rng.integers(3, n - 3, per)] = True
        defect |= ndi.binary_dilation(seeds, structure=shape)
    out = np.full((n, n), 255, np.uint8)
    out[defect] = np.minimum(measure[defect], 254)
    return out


# ---- Files -------------------------------------------------------------------------------

def write_tiff(path, pic):
    """Writes an 8-bit gray picture as an LZW-compressed TIFF (through tiffcp)."""
    tmp = path + ".raw.tif"
    if not cv2.imwrite(tmp, pic, [cv2.IMWRITE_TIFF_COMPRESSION, 1]):
        raise RuntimeError("cannot write " + tmp)
    subprocess.run(["tiffcp", "-c", "lzw", tmp, path], check=True)
    os.remove(tmp)


def read_tiff(path):
    pic = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if pic is None:
        raise RuntimeError("cannot read " + path)
    return pic


def write_fnstr(path, points):
    """Writes a structuring-function text file of (x, y, v) triples."""
    with open(path, "w") as f:
        for x, y, v in points:
            f.write("%d %d %d\n" % (x, y, v))


def fnstr_array(points):
    """The structuring function as the arrays scipy takes: footprint and
    structure, centred, a point (x, y, v) at row -y and column +x from the
    centre (y counts upward).  With these, scipy's grey_dilation and
    grey_erosion compute exactly the toolkit's dilation (source r + y, c - x)
    and erosion (source r - y, c + x), up to the borders."""
    k = max(max(abs(x), abs(y)) for x, y, _ in points)
    fp = np.zeros((2 * k + 1, 2 * k + 1), bool)
    st = np.zeros((2 * k + 1, 2 * k + 1), np.int16)
    for x, y, v in points:
        fp[k - y, k + x] = True
        st[k - y, k + x] = v
    return fp, st


def se_3x3_flat():
    return [(x, y, 0) for y in (-1, 0, 1) for x in (-1, 0, 1)]


def se_5x5_nonflat():
    # a paraboloid cap: 10 at the centre, 2 in the corners
    return [(x, y, 10 - (x * x + y * y)) for y in range(-2, 3) for x in range(-2, 3)]


def se_disk21_nonflat():
    # a spherical cap over the disk of radius 10: 20 at the centre, 0 at the rim
    pts = []
    for y in range(-10, 11):
        for x in range(-10, 11):
            d = x * x + y * y
            if d <= 100:
                pts.append((x, y, int(round(2.0 * np.sqrt(100 - d)))))
    return pts


def se_cap(radius):
    """The spherical cap of the radius sweep: round(2 sqrt(r^2 - x^2 - y^2))
    over the disk of radius r (2r at the centre, 0 at the rim)."""
    pts = []
    for y in range(-radius, radius + 1):
        for x in range(-radius, radius + 1):
            d = x * x + y * y
            if d <= radius * radius:
                pts.append((x, y, int(round(2.0 * np.sqrt(radius * radius - d)))))
    return pts


def se_flat_disk(radius):
    """The flat disk of the radius sweep: value 0 over the disk of radius r."""
    return [(x, y, 0) for x, y, _ in se_cap(radius)]


SWEEP_RADII = (2, 5, 10, 20, 40)
SWEEP_SIZES = (1024, 2048, 4096)


def disk61_picture():
    """The 61 x 61 flat disk as a picture: 1 inside the disk of radius 30, else
    0, so that every point of the converted function carries the value 1."""
    return disk(30).astype(np.uint8)


def list_text(rows, cols, labels, measures):
    """A defect list in the toolkit's format, entries in the order given."""
    body = "\n".join(map("{}        {}               {}                  {}".format,
                         rows.tolist(), cols.tolist(), labels.tolist(), measures.tolist()))
    head = "\nRow    Column           Defect No     Defectiveness Measure\n\n"
    return head + ("\n" + body if len(rows) else "") + "\n"


def square_list(shift_r, shift_c, nr, nc, h, w, gap):
    """A defect list of nr x nc rectangular defects of h x w pixels on a grid,
    shifted by (shift_r, shift_c), numbered 1.. in raster order of their first
    pixels, entries in row-major order: nr * nc * h * w entries."""
    pitch_r, pitch_c = h + gap, w + gap
    height, width = nr * pitch_r + gap + shift_r, nc * pitch_c + gap + shift_c
    lab = np.zeros((height, width), np.int32)
    for i in range(nr):
        for j in range(nc):
            r0, c0 = gap + i * pitch_r + shift_r, gap + j * pitch_c + shift_c
            lab[r0:r0 + h, c0:c0 + w] = i * nc + j + 1
    r, c = np.nonzero(lab)
    meas = (r * 7 + c * 3) % 256
    return list_text(r, c, lab[r, c], meas)


TETRAN_PARAMS = [(0.0, 0.8, 0.4), (0.2, 0.7, 0.5), (-0.1, 0.9, 0.3), (0.1, 0.6, 0.6)]
DUALAN_PARAMS = (-0.5, 0.6, 0.4)
SEEDS = (12345, 23456, 3456)


def write_sampler_control(path, params, inname, outname):
    with open(path, "w") as f:
        for block in params:
            for k, x in enumerate(block):
                f.write("%r  %s\n" % (x, ("alpha", "beta cross", "beta segment")[k]))
        f.write("%s\n%s\n%d\n%d\n%d\nFINISH\n" % ((inname, outname) + SEEDS))


def make_all(work, log=print):
    """Makes every workload file in `work` unless a complete set of this
    version is there already.  Answers the arrays that the peers need."""
    os.makedirs(work, exist_ok=True)
    stamp = os.path.join(work, "workloads.version")
    fresh = not (os.path.exists(stamp) and open(stamp).read() == VERSION)
    if fresh:
        log("making the workloads in %s (once; about a minute)" % work)
        if os.path.exists(stamp):
            os.remove(stamp)
        nat4096 = natural_picture(4096, 4096)
        nat2048 = natural_picture(2048, 2048)
        nat1024 = natural_picture(1024, 1024)
        write_tiff(os.path.join(work, "nat4096.tif"), nat4096)
        write_tiff(os.path.join(work, "nat2048.tif"), nat2048)
        write_tiff(os.path.join(work, "nat1024.tif"), nat1024)
        hd = np.clip(nat2048.astype(np.int16) - 40, 0, 255).astype(np.uint8)
        write_tiff(os.path.join(work, "hdome_marker.tif"), hd)
        smask, smarker = spiral_pictures(2048)
        write_tiff(os.path.join(work, "spiral_mask.tif"), smask)
        write_tiff(os.path.join(work, "spiral_marker.tif"), smarker)
        blobs = blob_picture(2048, 77, 10000, nat2048)
        write_tiff(os.path.join(work, "blobs2048.tif"), blobs)
        levels = np.array([0, 85, 170, 255], np.uint8)
        q = np.digitize(nat4096, np.percentile(nat4096, [25, 50, 75]))
        write_tiff(os.path.join(work, "tet4096.tif"), levels[q])
        write_tiff(os.path.join(work, "dua4096.tif"),
                   np.where(nat4096 > np.median(nat4096), 255, 0).astype(np.uint8))
        write_fnstr(os.path.join(work, "se3flat.txt"), se_3x3_flat())
        write_fnstr(os.path.join(work, "se5nf.txt"), se_5x5_nonflat())
        write_fnstr(os.path.join(work, "disk21nf.txt"), se_disk21_nonflat())
        cv2.imwrite(os.path.join(work, "disk61.tif"), disk61_picture(),
                    [cv2.IMWRITE_TIFF_COMPRESSION, 1])
        if os.path.exists(os.path.join(work, "disk61.s")):
            os.remove(os.path.join(work, "disk61.s"))  # the toolkit converts the picture
        with open(os.path.join(work, "list1.lst"), "w") as f:
            f.write(square_list(0, 0, 25, 40, 25, 40, 6))
        with open(os.path.join(work, "list2.lst"), "w") as f:
            f.write(square_list(3, 4, 25, 40, 25, 40, 6))
        write_sampler_control(os.path.join(work, "tetran.ctl"), TETRAN_PARAMS,
                              "tet4096.tif", "out_tetran.tif")
        write_sampler_control(os.path.join(work, "dualan.ctl"), [DUALAN_PARAMS],
                              "dua4096.tif", "out_dualan.tif")
        with open(stamp, "w") as f:
            f.write(VERSION)
    for r in SWEEP_RADII:  # cheap: made whenever missing, without a new version
        for shape, fn in (("cap", se_cap), ("flat", se_flat_disk)):
            path = os.path.join(work, "%s%d.txt" % (shape, r))
            if not os.path.exists(path):
                write_fnstr(path, fn(r))
    arrays = {}
    for name in ("nat4096", "nat2048", "nat1024", "hdome_marker", "spiral_mask",
                 "spiral_marker", "blobs2048"):
        arrays[name] = read_tiff(os.path.join(work, name + ".tif"))
    return arrays
