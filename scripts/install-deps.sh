#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it
# installs what is missing; otherwise it prints the exact command and fails.
#   scripts/install-deps.sh [extra-package ...]
set -euo pipefail

# pkgconf, dpkg-dev and file: the package tests (pkg-config consumer, .deb files);
# man-db and bsdextrautils: man, lexgrog and col, which check qrbreplay's manual
# page as a reader sees it; lintian: the check of the Debian packages;
# librsvg2-bin: the test that renders qrbreplay's timeline; relacy-dev: the
# event bus's model checker; libseccomp-dev: the bus tests that refuse
# membarrier; libsimdjson-dev: the trace library reads trace lines with it
# (nlohmann-json words its refusals); chromium, chromium-driver and
# python3-selenium: the viewer page's tests in a real browser; eslint,
# node-css-tree and tidy: the lint of its script, style sheet and page.
packages=(g++ make cmake ninja-build libboost-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev librapidcheck-dev
          pkgconf dpkg-dev file man-db bsdextrautils lintian librsvg2-bin relacy-dev libseccomp-dev
          chromium chromium-driver python3-selenium eslint node-css-tree tidy "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing build dependencies. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing build dependencies: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
