#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages (when root) and the
# pinned Python packages in .venv. Safe to run again; it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PKGS=(g++ cmake ninja-build make libgtest-dev libbenchmark-dev libboost-dev libeigen3-dev libhwy-dev clang-16 libclang-rt-16-dev ccache python3-venv)
missing=()
for p in "${DEB_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "setup: installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages; run:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

PY=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  echo "setup: creating .venv"
  "$PY" -m venv .venv
fi
mkdir -p .stamps
if ! cmp -s requirements.txt .stamps/requirements.txt; then
  echo "setup: installing pinned Python packages"
  .venv/bin/python -m pip install -q --upgrade pip >/dev/null 2>&1 || true
  .venv/bin/python -m pip install -q -r requirements.txt
  cp requirements.txt .stamps/requirements.txt
fi
