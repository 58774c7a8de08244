#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated machine need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  g++ cmake ninja-build make pkg-config \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libssl-dev openssl \
  mtools dosfstools fdisk xorriso coreutils liblnk-utils \
  clang libclang-rt-14-dev \
  libpixman-1-dev libfreetype-dev libgif-dev libpng-dev fonts-dejavu-core fonts-wqy-microhei xvfb xdotool libx11-dev
