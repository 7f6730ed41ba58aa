#!/usr/bin/env bash
# Installs the Debian packages Tiptoe builds, runs and tests with, and only those missing,
# so a repeated run costs nothing. Works as root or through sudo.
set -euo pipefail

# --game: only what building and playing the game takes; otherwise the tests' and benchmarks' too.
packages=(
  cmake g++ pkg-config ninja-build
  libsdl2-dev libx11-dev libglew-dev libbullet-dev libglm-dev nlohmann-json3-dev libsqlite3-dev
  libstb-dev fonts-dejavu-core libcli11-dev libgl1-mesa-dri
)
if [[ "${1:-}" != "--game" ]]; then
  packages+=(libgtest-dev libbenchmark-dev xvfb xauth libegl-dev mesa-utils)
fi
# --fuzz: the fuzz targets' compiler and libFuzzer too (tools/test.sh --long).
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
