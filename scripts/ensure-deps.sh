#!/bin/sh
# Makes sure that what the toolkit needs to build and test is there: cmake,
# make, a C and a C++ compiler, libtiff (through pkg-config or CMake) and
# GoogleTest (through CMake), checked themselves, so that any system that has
# them passes.  What is missing is installed as Debian packages with apt-get
# when dpkg is there and the script runs as root; otherwise the script names
# it (with the exact apt-get command where dpkg is there) and fails.  Further
# arguments are Debian packages checked with dpkg alone (not needed without it).
# A first argument --no-tests leaves GoogleTest out (for a build of the
# programs alone, as run-example.sh makes).  Where dpkg is, the tests of many
# jobs at once need GNU parallel and Dask (parallel, python3-dask,
# python3-distributed): they are checked and installed with the rest unless
# --no-tests is given (elsewhere those tests skip, saying so).
set -eu
gtest=1
if [ "${1:-}" = --no-tests ]; then
    gtest=0
    shift
fi
[ $gtest = 0 ] || set -- "$@" parallel python3-dask python3-distributed
missing_tools=""  # what the checks did not find, as Debian package names
unchecked=""      # what could not be checked without cmake and a compiler

have() { command -v "$1" >/dev/null 2>&1; }

have cmake || missing_tools="$missing_tools cmake"
[ -n "${CMAKE_GENERATOR:-}" ] || have make || missing_tools="$missing_tools make"
if ! { [ -n "${CC:-}" ] || have cc || have gcc || have clang; } ||
    ! { [ -n "${CXX:-}" ] || have c++ || have g++ || have clang++; }; then
    missing_tools="$missing_tools g++"
fi

# libtiff and GoogleTest, found as the build finds them: one small CMake
# configuration in a temporary directory (only when cmake and a compiler are
# there; otherwise they are counted missing with the tools).
if [ -z "$missing_tools" ]; then
    tiff_known=0
    if have pkg-config && pkg-config --exists libtiff-4; then
        tiff_known=1
    fi
    probe=$(mktemp -d "${TMPDIR:-/tmp}/zov-deps.XXXXXX")
    trap 'rm -rf "$probe"' EXIT
    cat >"$probe/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(zov_deps C CXX)
if(NOT $tiff_known)
  find_package(TIFF QUIET)
  if(NOT TIFF_FOUND)
    message(STATUS "zov-missing: libtiff-dev")
  endif()
endif()
find_package(GTest QUIET)
if($gtest AND NOT GTest_FOUND)
  message(STATUS "zov-missing: libgtest-dev")
endif()
EOF
    if cmake -S "$probe" -B "$probe/build" >"$probe/out" 2>&1; then
        missing_tools="$missing_tools $(sed -n 's/^-- zov-missing: //p' "$probe/out" | tr '\n' ' ')"
    else
        echo "A C and C++ compiler that CMake can use were not found:"
        tail -n 20 "$probe/out"
        missing_tools="$missing_tools g++"
    fi
else
    unchecked="libtiff-dev"
    [ $gtest = 0 ] || unchecked="$unchecked libgtest-dev"
fi
missing_tools=$(echo $missing_tools)

if ! have dpkg-query; then
    if [ -n "$missing_tools" ]; then
        echo "Missing (as Debian packages; no dpkg here to install them with): $missing_tools"
        [ -z "$unchecked" ] || echo "Not checked without cmake and a compiler: $unchecked"
        echo "The build needs cmake, make, a C and C++ compiler, libtiff with its headers and GoogleTest."
        exit 1
    fi
    exit 0
fi

# Debian: the packages of what is missing and the further packages asked for,
# those that dpkg does not list as installed.
missing=""
for pkg in $missing_tools $unchecked "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
    fi
done
if [ -n "$missing_tools" ] && [ -z "$missing" ]; then
    echo "Installed, yet not found: $missing_tools (check PATH, CC, CXX and CMAKE_PREFIX_PATH)"
    exit 1
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
    echo "These packages are missing:$missing"
    echo "Install them with:"
    echo "    sudo apt-get install -y$missing"
    exit 1
fi
