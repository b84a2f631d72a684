#!/bin/sh
# The toolkit on other machines: for arm64 and s390x (big-endian), builds the
# toolkit and its tests with Debian's cross compilers against the libraries of
# that architecture, runs every test under qemu-user, runs the shipped study
# with the foreign programs and compares every output file, byte for byte, with
# the study made by the native programs.
#
#   sh scripts/cross-check.sh BUILD_DIR NATIVE_BUILD [ARCH...]
#
# NATIVE_BUILD is a native build tree holding the four programs.  ARCH defaults
# to "arm64 s390x".  The foreign libraries are unpacked from Debian's packages
# into BUILD_DIR/ARCH/sysroot (so that their versions need not match the native
# ones).  Installing the cross compilers, qemu-user and the foreign package
# lists needs root; without it, or without those packages, an architecture is
# skipped with a message saying why.  Any test failure or differing output
# fails the script.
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
archs=${*:-arm64 s390x}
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

# Prepares the toolchain, the emulator and the sysroot of $arch; returns 1
# (after saying why) when the architecture cannot be had here.
prepare() {
    case $arch in
    arm64) triplet=aarch64-linux-gnu cpu=aarch64 ;;
    s390x) triplet=s390x-linux-gnu cpu=s390x ;;
    *) skip "unknown architecture (known: arm64, s390x)"; return 1 ;;
    esac
    need="g++-$triplet qemu-user-static"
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
            echo "    sudo apt-get install -y g++-$triplet qemu-user-static"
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
    # the kernel's binfmt_misc handler of the emulator.
    binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/qemu-$cpu" ]; then
        [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
        conf=/usr/lib/binfmt.d/qemu-$cpu.conf
        if [ -e "$binfmt/register" ] && [ -f "$conf" ]; then
            cat "$conf" >"$binfmt/register" 2>/dev/null || true
        fi
    fi
    if [ ! -e "$binfmt/qemu-$cpu" ]; then
        skip "the kernel's binfmt_misc handler for $cpu programs could not be registered"
        return 1
    fi
    # The sysroot: the foreign packages unpacked, not installed.
    sysroot=$build/$arch/sysroot
    if [ ! -f "$sysroot/.complete" ]; then
        rm -rf "$sysroot" "$build/$arch/debs"
        mkdir -p "$sysroot" "$build/$arch/debs"
        pkgs=$(foreign_packages "$arch")
        if [ -z "$pkgs" ]; then
            skip "the package lists of $arch are not available (apt-get update)"
            return 1
        fi
        if ! (cd "$build/$arch/debs" && apt-get download -qq -o APT::Sandbox::User=root $(for p in $pkgs; do echo "$p:$arch"; done)); then
            skip "the packages of $arch could not be downloaded"
            return 1
        fi
        for deb in "$build/$arch/debs"/*.deb; do
            dpkg -x "$deb" "$sysroot"
        done
        # Some libraries are packaged under /lib: one library directory, as on
        # a merged-/usr system.
        if [ -d "$sysroot/lib/$triplet" ]; then
            mkdir -p "$sysroot/usr/lib/$triplet"
            cp -a "$sysroot/lib/$triplet/." "$sysroot/usr/lib/$triplet/"
            rm -rf "$sysroot/lib"
        fi
        touch "$sysroot/.complete"
    fi
    lib=$sysroot/usr/lib/$triplet
    cat >"$build/$arch/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $cpu)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_LIBRARY_ARCHITECTURE $triplet)
set(CMAKE_FIND_ROOT_PATH $sysroot /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-isystem $sysroot/usr/include/$triplet")
set(CMAKE_CXX_FLAGS_INIT "-isystem $sysroot/usr/include/$triplet")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,$lib -Wl,-rpath,$lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--disable-new-dtags -Wl,-rpath-link,$lib -Wl,-rpath,$lib")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-$cpu-static)
EOF
    return 0
}

for arch in $archs; do
    echo "=== $arch: cross build, tests under qemu-user, the study compared"
    prepare || continue
    # The emulated dynamic loader and C library come from the cross toolchain.
    QEMU_LD_PREFIX=/usr/$triplet
    export QEMU_LD_PREFIX
    tree=$build/$arch/build
    cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$build/$arch/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_WERROR=ON -DZOV_PYTHON=OFF >/dev/null
    cmake --build "$tree" -j "$jobs"
    ctest --test-dir "$tree" --output-on-failure -j "$jobs"
    study "$tree" "$build/study-$arch"
    if ! diff -r "$build/study-native" "$build/study-$arch" ||
        ! cmp "$build/study-native.console" "$build/study-$arch.console"; then
        echo "The study's outputs on $arch differ from the native ones (above)."
        exit 1
    fi
    echo "The study's outputs on $arch are byte-identical to the native ones ($(ls "$build/study-$arch" | wc -l) files)."
    unset QEMU_LD_PREFIX
done
if [ -n "$skipped" ]; then
    echo "Cross stage: skipped for$skipped (see above); the other architectures passed."
else
    echo "Cross stage: every test passed on $archs and the study's outputs agree byte for byte."
fi
