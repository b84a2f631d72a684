# The build backend of pyproject.toml (PEP 517), in the standard library
# alone: build_wheel configures the source tree with CMake for the running
# interpreter in a temporary directory (a Release build of the libraries the
# module links, no tests), builds the target zov alone and packs the module
# and its stub zov.pyi into a wheel for that interpreter.  Nothing else of the
# tree is built, nothing is written into it, and no package is fetched, so
# `pip install --no-build-isolation .` works offline with any CPython that has
# its headers (Debian's or another build), given cmake, a C++ compiler,
# libtiff and pybind11 (Debian: pybind11-dev).  ZOV_JOBS (or
# CMAKE_BUILD_PARALLEL_LEVEL) sets the parallel build jobs.
import base64
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "zov"
SUBMODULES = ["dask.py"]  # python/zov/: zov.dask, imported only when asked


def _version():
    """The project's version, from the project() line of CMakeLists.txt."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(zov VERSION "):
                return line.split()[2]
    raise RuntimeError("zov_build: no project version in CMakeLists.txt")


def _tag():
    if sys.implementation.name != "cpython":
        raise RuntimeError("zov_build: the module is built for CPython only")
    py = "cp%d%d" % sys.version_info[:2]
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (py, py, plat)


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n"
            "Summary: The zov toolkit's grayscale morphology on numpy arrays\n"
            "License: BSD-3-Clause\nRequires-Python: >=3.7\n" % (NAME, _version()))


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version())


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    path = os.path.join(metadata_directory, _dist_info())
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "METADATA"), "w") as f:
        f.write(_metadata())
    return _dist_info()


def _build_module(build):
    subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DZOV_PYTHON=ON",
                    "-DPython3_EXECUTABLE=" + sys.executable], check=True,
                   stdout=sys.stderr)
    jobs = (os.environ.get("ZOV_JOBS") or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")
            or str(os.cpu_count() or 2))
    subprocess.run(["cmake", "--build", build, "--target", NAME, "-j", jobs], check=True,
                   stdout=sys.stderr)
    suffix = sysconfig.get_config_var("EXT_SUFFIX") or ".so"
    built = glob.glob(os.path.join(build, "python", NAME + "*.so"))
    if len(built) != 1 or not built[0].endswith(suffix):
        raise RuntimeError("zov_build: the build made no module %s%s (found %s); it needs "
                           "pybind11-dev and the interpreter's headers" % (NAME, suffix, built))
    return built[0], NAME + suffix


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = _tag()
    wheel_name = "%s-%s-%s.whl" % (NAME, _version(), tag)
    build = tempfile.mkdtemp(prefix="zov-wheel-")
    try:
        module, module_name = _build_module(build)
        with open(module, "rb") as f:
            files = [(module_name, f.read())]
        with open(os.path.join(SOURCE, "python", "zov.pyi"), "rb") as f:
            files.append((NAME + ".pyi", f.read()))
        for sub in SUBMODULES:  # beside the extension, in the folder its __path__ names
            with open(os.path.join(SOURCE, "python", NAME, sub), "rb") as f:
                files.append((NAME + "/" + sub, f.read()))
        info = _dist_info()
        files.append((info + "/METADATA", _metadata().encode()))
        files.append((info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: zov_build\n"
                                        "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()))
        record = "".join(_record_line(n, d) for n, d in files) + info + "/RECORD,,\n"
        files.append((info + "/RECORD", record.encode()))
        target = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            for n, d in files:
                entry = zipfile.ZipInfo(n, date_time=(2026, 12, 21, 0, 0, 0))
                entry.external_attr = (0o755 if n == module_name else 0o644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(entry, d)
        os.replace(target + ".part", target)
    finally:
        shutil.rmtree(build, ignore_errors=True)
    return wheel_name
