#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer into build-fuzz/ (every library instrumented
# with the fuzzer and the address and undefined-behaviour sanitizers) and runs each briefly
# (CTest label "fuzz"; 20 seconds a target), the image decoders seeded with the Go sources'
# test images (golang-1.19-src, installed here when missing). Extra arguments go to ctest.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
if ! command -v clang++ > /dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a > /dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi
# Real images seed the image decoders' targets: the test images of the Go sources.
samples=/usr/share/go-1.19/src/image
if [ ! -d "$samples" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends golang-1.19-src
fi
export VORK_BUILD="$top/build-fuzz"
CC=clang CXX=clang++ "$top/scripts/build.sh" -DVORK_FUZZ=ON -DVORK_BENCHMARKS=OFF -DVORK_IMAGE_SAMPLES="$samples"
cd "$VORK_BUILD"
ctest --output-on-failure -L fuzz "$@"
