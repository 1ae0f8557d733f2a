#!/usr/bin/env bash
# Installs what a command needs: Debian packages (when root) and the pinned Python
# packages in .venv. Safe to run again; it only does what is missing.
#
#   scripts/setup.sh demo   building the libraries, installing them and running the demo
#   scripts/setup.sh        (or `test`) all that, plus the tests, benchmarks, sanitizers and fuzzing
set -euo pipefail
cd "$(dirname "$0")/.."

MODE=${1:-test}
case "$MODE" in
  demo | test) ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

# Building the two libraries (compiler, Python headers, the core's header-only libraries).
BUILD_DEB_PKGS=(g++ make python3-venv python3-dev libboost-dev libeigen3-dev libhwy-dev)
# The C++ tests (GoogleTest), the benchmarks (Google Benchmark), the fuzz targets (clang
# with its libFuzzer runtime), and the system CMake, Ninja and ccache for working builds.
TEST_DEB_PKGS=(cmake ninja-build ccache libgtest-dev libbenchmark-dev clang-16 libclang-rt-16-dev)
# Python packages: requirements-demo.txt builds and runs the demo; requirements.txt adds
# the test runner and the test oracles.
REQUIREMENTS=(requirements-demo.txt)

DEB_PKGS=("${BUILD_DEB_PKGS[@]}")
if [ "$MODE" = test ]; then
  DEB_PKGS+=("${TEST_DEB_PKGS[@]}")
  REQUIREMENTS+=(requirements.txt)
fi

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
for req in "${REQUIREMENTS[@]}"; do
  if ! cmp -s "$req" ".stamps/$req"; then
    echo "setup: installing the pinned Python packages of $req"
    .venv/bin/python -m pip install -q --upgrade pip >/dev/null 2>&1 || true
    .venv/bin/python -m pip install -q -r "$req"
    cp "$req" ".stamps/$req"
  fi
done
