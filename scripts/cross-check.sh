#!/bin/sh
# The toolkit on other machines: for arm64, s390x (big-endian) and i386 (32-bit
# x86), builds the toolkit, its tests and the Python module with Debian's cross
# compilers against the libraries and the Python of that architecture, runs
# every test (the module's pytest suite with the foreign python3 among them)
# under qemu-user (i386 natively), runs the shipped study with the foreign
# programs and compares every output file, byte for byte, with the study made
# by the native programs.
#
#   sh scripts/cross-check.sh BUILD_DIR NATIVE_BUILD [ARCH...]
#
# NATIVE_BUILD is a native build tree holding the four programs.  ARCH defaults
# to "arm64 s390x i386".  The foreign libraries, python3, numpy and pytest are
# unpacked from Debian's packages into BUILD_DIR/ARCH/sysroot (so that their
# versions need not match the native ones; the packages stay in
# BUILD_DIR/ARCH/debs, and a sysroot is unpacked again only when its package
# list changes).  Installing the cross compilers, qemu-user and the foreign
# package lists needs root; without it, or without those packages, an
# architecture is skipped with a message saying why.  Any test failure or
# differing output fails the script.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: sh $0 BUILD_DIR NATIVE_BUILD [ARCH...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
shift 2
archs=${*:-arm64 s390x i386}
jobs=$(nproc 2>/dev/null || echo 2)
skipped=""

skip() {
    echo "Cross stage for $arch skipped: $*"
    skipped="$skipped $arch"
}

# The native study, made once, to compare against.
study() {
    bin=$1
    out=$2
    rm -rf "$out"
    sh "$root/examples/study.sh" "$out" "$bin/zentak/zentak" "$bin/samplers/dualan" \
        "$bin/samplers/tetran" "$bin/fennick/fennick" | sed "s|$out|OUT|g" >"$out.console"
}
study "$native" "$build/study-native"

# The foreign packages the build links (libtiff and GoogleTest with everything
# they depend on), less what the cross toolchain itself brings (the C library,
# the compiler's runtime).
foreign_packages() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "libtiff-dev:$1" "libgtest-dev:$1" 2>/dev/null |
        grep -v '^[ <]' | grep ":$1\$" | sed "s/:$1\$//" |
        grep -Ev '^(libc6|libc6-dev|libc-dev-bin|libgcc-s1|libstdc\+\+6|linux-libc-dev|gcc-12-base|libcrypt1|libcrypt-dev|libnsl2|libnsl-dev|libtirpc3|libtirpc-dev|libtirpc-common|libgssapi-krb5-2|libkrb5-3|libkrb5support0|libk5crypto3|libkeyutils1|libcom-err2|libssl3|rpcsvc-proto)$' |
        sort -u
}

# The foreign Python that builds and tests the module: the interpreter and its
# standard library with the libraries they load, numpy (with the reference
# BLAS and LAPACK), and, of no architecture, pytest with what it imports and
# pybind11's headers.  (scipy, scikit-image and PIL are left out: the tests
# that compare with them skip without them.)  On i386 the programs run
# natively, through the machine's own 32-bit loader and C library (libc6-i386),
# so the C++ runtime (and libquadmath, for the tests) comes from the sysroot too.
python_packages() {
    echo python3.11-minimal libpython3.11-minimal libpython3.11-stdlib libpython3.11 \
        libpython3.11-dev python3-numpy libblas3 liblapack3 libgfortran5 libexpat1 zlib1g \
        libssl3 libffi8 libbz2-1.0 liblzma5 libuuid1 libncursesw6 libtinfo6 libreadline8 libcrypt1
    [ "$1" != i386 ] || echo libstdc++6 libgcc-s1 libquadmath0
}
python_all_packages="python3-pytest python3-attr python3-more-itertools python3-pkg-resources
    python3-pluggy python3-py python3-iniconfig python3-packaging pybind11-dev"

# Prepares the toolchain, the emulator and the sysroot of $arch; returns 1
# (after saying why) when the architecture cannot be had here.
prepare() {
    case $arch in
    arm64) triplet=aarch64-linux-gnu multiarch=$triplet cpu=aarch64 emulated=yes ;;
    s390x) triplet=s390x-linux-gnu multiarch=$triplet cpu=s390x emulated=yes ;;
    i386) triplet=i686-linux-gnu multiarch=i386-linux-gnu cpu=i686 emulated=no ;;
    *) skip "unknown architecture (known: arm64, s390x, i386)"; return 1 ;;
    esac
    if [ $emulated = yes ]; then
        need="g++-$triplet qemu-user-static"
    else
        need="g++-$triplet libc6-i386"
    fi
    missing=""
    for pkg in $need; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    known=$(dpkg --print-foreign-architectures 2>/dev/null || true)
    if [ "$(id -u)" != 0 ]; then
        if [ -n "$missing" ] || ! echo "$known" | grep -qx "$arch"; then
            skip "needs root to install, or run as root:"
            echo "    sudo dpkg --add-architecture $arch && sudo apt-get update"
            echo "    sudo apt-get install -y $need"
            return 1
        fi
    else
        if ! echo "$known" | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            apt-get update -qq || true
        fi
        if [ -n "$missing" ]; then
            echo "Installing:$missing"
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing ||
                { skip "could not install$missing"; return 1; }
        fi
    fi
    # The programs that the tests start (and the study's shell) run through
    # the kernel's binfmt_misc handler of the emulator; 32-bit x86 programs
    # run on the processor itself, when the kernel runs them.
    binfmt=/proc/sys/fs/binfmt_misc
    if [ $emulated = no ]; then
        if ! /lib/ld-linux.so.2 --help >/dev/null 2>&1; then
            skip "this kernel does not run 32-bit x86 programs (or /lib/ld-linux.so.2 is missing)"
            return 1
        fi
    elif [ ! -e "$binfmt/qemu-$cpu" ]; then
        [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
        conf=/usr/lib/binfmt.d/qemu-$cpu.conf
        if [ -e "$binfmt/register" ] && [ -f "$conf" ]; then
            cat "$conf" >"$binfmt/register" 2>/dev/null || true
        fi
    fi
    if [ $emulated = yes ] && [ ! -e "$binfmt/qemu-$cpu" ]; then
        skip "the kernel's binfmt_misc handler for $cpu programs could not be registered"
        return 1
    fi
    # The sysroot: the foreign packages unpacked, not installed; unpacked
    # again when the list of packages changes.
    sysroot=$build/$arch/sysroot
    debs=$build/$arch/debs
    pkgs=$(foreign_packages "$arch")
    if [ -z "$pkgs" ]; then
        skip "the package lists of $arch are not available (apt-get update)"
        return 1
    fi
    pkgs=$(printf '%s\n' $pkgs $(python_packages "$arch") | sort -u)
    wanted=$(for p in $pkgs; do echo "$p:$arch"; done; printf '%s\n' $python_all_packages)
    if [ ! -f "$sysroot/.complete" ] || [ "$(cat "$sysroot/.complete")" != "$wanted" ]; then
        rm -rf "$sysroot" "$debs"
        mkdir -p "$sysroot" "$debs"
        if ! (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root $wanted); then
            skip "the packages of $arch could not be downloaded"
            return 1
        fi
        for deb in "$debs"/*.deb; do
            dpkg -x "$deb" "$sysroot"
        done
        # Some libraries are packaged under /lib: one library directory, as on
        # a merged-/usr system.
        if [ -d "$sysroot/lib/$multiarch" ]; then
            mkdir -p "$sysroot/usr/lib/$multiarch"
            cp -a "$sysroot/lib/$multiarch/." "$sysroot/usr/lib/$multiarch/"
            rm -rf "$sysroot/lib"
        fi
        # The links that Debian's alternatives would make for numpy.
        for blas in blas lapack; do
            ln -sf "$blas/lib$blas.so.3" "$sysroot/usr/lib/$multiarch/lib$blas.so.3"
        done
        echo "$wanted" >"$sysroot/.complete"
    fi
    lib=$sysroot/usr/lib/$multiarch
    if [ $emulated = yes ]; then
        runner="set(CMAKE_CROSSCOMPILING_EMULATOR qemu-$cpu-static)"
    else
        runner="# 32-bit x86 programs run natively: no emulator."
    fi
    cat >"$build/$arch/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $cpu)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_LIBRARY_ARCHITECTURE $multiarch)
set(CMAKE_FIND_ROOT_PATH $sysroot /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-isystem $sysroot/usr/include/$multiarch")
set(CMAKE_CXX_FLAGS_INIT "-isystem $sysroot/usr/include/$multiarch")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,$lib -Wl,-rpath,$lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,$lib -Wl,-rpath,$lib")
$runner
EOF
    return 0
}

# As root: the architectures that dpkg does not know yet are added, and their
# package lists fetched, in one update.
if [ "$(id -u)" = 0 ]; then
    added=""
    for arch in $archs; do
        case $arch in arm64 | s390x | i386) ;; *) continue ;; esac
        if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            added="$added $arch"
        fi
    done
    [ -z "$added" ] || apt-get update -qq || true
fi

for arch in $archs; do
    echo "=== $arch: cross build, every test (the Python module's too), the study compared"
    started=$(date +%s)
    prepare || continue
    # The emulated dynamic loader and C library come from the cross toolchain
    # (i386: the machine's own 32-bit ones); the foreign python3, which has no
    # run path, finds its libraries in the sysroot.
    QEMU_LD_PREFIX=/usr/$triplet
    LD_LIBRARY_PATH=$lib
    export QEMU_LD_PREFIX LD_LIBRARY_PATH
    tree=$build/$arch/build
    cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$build/$arch/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_WERROR=ON -DZOV_PYTHON=ON \
        -DPython3_EXECUTABLE="$sysroot/usr/bin/python3.11" \
        -DPython3_INCLUDE_DIR="$sysroot/usr/include/python3.11" >/dev/null
    if ! grep -q '^add_test(python_zov ' "$tree/python/CTestTestfile.cmake" 2>/dev/null; then
        echo "The Python module zov is not configured for $arch (above)."
        exit 1
    fi
    cmake --build "$tree" -j "$jobs"
    # Every test but the pip install, which builds the module for the machine's
    # own python3 (a packaging test of the host, run by the normal stage).
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" -E '^python_pip_install$'
    study "$tree" "$build/study-$arch"
    if ! diff -r "$build/study-native" "$build/study-$arch" ||
        ! cmp "$build/study-native.console" "$build/study-$arch.console"; then
        echo "The study's outputs on $arch differ from the native ones (above)."
        exit 1
    fi
    echo "The study's outputs on $arch are byte-identical to the native ones ($(ls "$build/study-$arch" | wc -l) files); $arch took $(($(date +%s) - started)) s."
    unset QEMU_LD_PREFIX LD_LIBRARY_PATH
done
if [ -n "$skipped" ]; then
    echo "Cross stage: skipped for$skipped (see above); the other architectures passed."
else
    echo "Cross stage: every test passed on $archs and the study's outputs agree byte for byte."
fi
