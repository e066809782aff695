#!/usr/bin/env bash
# Installs the Debian packages the native build, tests and programs need,
# when any is missing. Usage: scripts/deps.sh [extra packages...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libpng-dev libgif-dev libjpeg62-turbo-dev
  locales libtinyobjloader-dev libosmesa6-dev dpkg-dev doxygen lintian file
  clang-14 libclang-rt-14-dev
  libx11-dev libxext-dev libxtst-dev xvfb x11-utils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
