#!/bin/sh
# Installs the Debian packages the toolkit needs to build and test (the Python
# module and its tests among them), when they are missing: with apt-get when
# run as root, else by printing the command.
set -eu
need="cmake make g++ libtiff-dev libgtest-dev pybind11-dev python3-dev python3-numpy python3-pytest python3-scipy python3-skimage $*"
missing=""
for pkg in $need; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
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
