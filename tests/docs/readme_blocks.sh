#!/bin/sh
# Builds every C block of the README as a program of its own, with warnings as
# errors, and runs it: blocks that read an image decode the samples (and refuse
# an image too large for a frame buffer), blocks that write one write a file
# that the readers then decode.
#   readme_blocks.sh CC LIBRARY SOURCE_DIR [EXTRA_FLAGS]
set -u
cc=$1
library=$2
src=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

awk -v dir="$work" '
  /^```c$/ { n++; file = dir "/block" n ".c"; next }
  /^```/ { file = ""; next }
  file != "" { print > file }
' "$src/README.md"

readers=""
writers=""
for c in "$work"/block*.c; do
  [ -e "$c" ] || { echo "the README has no C block"; exit 1; }
  bin=${c%.c}
  # shellcheck disable=SC2086
  if ! "$cc" -std=c99 -Wall -Wextra -Werror -pedantic $flags -I"$src/include" "$c" "$library" \
      -Wl,-rpath,"$(dirname "$library")" -o "$bin" 2> "$bin.log"; then
    fail "$(basename "$c") does not build:"; cat "$bin.log"; continue
  fi
  if grep -q '"wb"' "$c"; then writers="$writers $bin"; else readers="$readers $bin"; fi
done
[ -n "$readers" ] && [ -n "$writers" ] || fail "expected blocks that read and blocks that write"

for r in $readers; do
  "$r" "$src/samples/sample.bmp" > "$work/out" 2>&1
  grep -q '^32x24, first pixel' "$work/out" || { fail "$(basename "$r") on the sample:"; cat "$work/out"; }
  for image in "$src/samples/anim.gif" "$src/tests/data/tool-anim.png"; do
    "$r" "$image" > "$work/out" 2>&1 || { fail "$(basename "$r") on $image:"; cat "$work/out"; }
  done
  # 33000 x 33000: the 32-bit frame needs more than 4 GiB, so a host must refuse it.
  if "$r" "$src/tests/data/readme-huge.png" > "$work/out" 2>&1; then
    fail "$(basename "$r") took a 33000x33000 image"
  fi
  grep -q 'too large' "$work/out" || { fail "$(basename "$r") did not refuse the huge image:"; cat "$work/out"; }
  "$r" "$work/none.png" > /dev/null 2>&1 && fail "$(basename "$r") opened a missing file"
done
for w in $writers; do
  "$w" "$work/written.png" || { fail "$(basename "$w") failed"; continue; }
  for r in $readers; do
    "$r" "$work/written.png" > "$work/out" 2>&1 || { fail "$(basename "$r") cannot read what $(basename "$w") wrote:"; cat "$work/out"; }
  done
done
echo "README blocks: $(echo $readers | wc -w) reading, $(echo $writers | wc -w) writing, $failed failure(s)"
[ "$failed" = 0 ]
