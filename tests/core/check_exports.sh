#!/bin/sh
# The shared library exports its twelve functions and nothing else, all in
# the library's own version node.
set -eu
node=ZELIMAGE_1
expected="zelCreateDecoder zelCreateEncoder zelDestroyDecoder zelDestroyEncoder zelGetImageType
zelHasAlphaChannel zelQuantizeImage zelReadAnimatedImageInfo zelReadImageFrame zelReadImageInfo
zelSetActiveFrame zelWriteImageFrame"
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort | tr '\n' ' ')
want=$( (echo "$node"; for name in $expected; do echo "$name@@$node"; done) | sort | tr '\n' ' ')
if [ "$actual" != "$want" ]; then
  echo "exported: $actual"
  echo "expected: $want"
  exit 1
fi
echo "exports: the twelve functions only, in $node"
