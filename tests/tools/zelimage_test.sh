#!/bin/sh
# Runs the zelimage tool on fixtures and checks outputs and exit codes.
#   zelimage_test.sh ZELIMAGE SOURCE_DIR
set -u
tool=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$src/samples/sample.bmp
data=$src/tests/data
passed=0
failed=0

check() { # check NAME COMMAND...: the command must succeed
  name=$1; shift
  if "$@" > "$work/out" 2> "$work/err"; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAIL: $name"; cat "$work/out" "$work/err"; fi
}
refuse() { # refuse NAME STATUS COMMAND...: the command must fail with STATUS and one stderr line
  name=$1; want=$2; shift 2
  "$@" > "$work/out" 2> "$work/err"; got=$?
  if [ "$got" = "$want" ] && [ "$(wc -l < "$work/err")" -ge 1 ]; then passed=$((passed + 1))
  else failed=$((failed + 1)); echo "FAIL: $name (status $got, wanted $want)"; cat "$work/err"; fi
}
contains() { grep -q -- "$2" "$1"; }
json_has() { "$tool" info --json "$1" | grep -q -- "$2"; }

check "version" "$tool" --version
check "help" "$tool" --help
for c in info convert unwrap frames quantize; do check "$c --help" "$tool" $c --help; done
refuse "unknown command" 2 "$tool" paint
refuse "missing file" 1 "$tool" info "$work/none.bmp"
printf 'not an image at all' > "$work/garbage.bin"
refuse "garbage" 1 "$tool" info "$work/garbage.bin"
refuse "convert garbage" 1 "$tool" convert "$work/garbage.bin" "$work/g.png"
refuse "bad option" 2 "$tool" convert "$sample" "$work/x.png" --compression 12
refuse "unknown output" 2 "$tool" convert "$sample" "$work/x.tiff"

check "info bmp" json_has "$sample" '"type":"bmp","width":32,"height":24,"bitsPerPixel":32'

# Every writer, and lossless ones read back to the same pixels.
check "to raw" "$tool" convert "$sample" "$work/sample.raw"
check "raw size" test "$(wc -c < "$work/sample.raw")" -eq $((32 * 24 * 4))
for ext in png bmp jpg; do
  check "to $ext" "$tool" convert "$sample" "$work/sample.$ext"
done
check "png type" json_has "$work/sample.png" '"type":"png"'
check "jpeg type" json_has "$work/sample.jpg" '"type":"jpeg","width":32,"height":24'
for ext in png bmp; do
  check "$ext back" "$tool" convert "$work/sample.$ext" "$work/back-$ext.raw"
  check "$ext lossless" cmp "$work/sample.raw" "$work/back-$ext.raw"
done
check "png level 0" "$tool" convert "$sample" "$work/stored.png" --compression 0
check "level 0 is larger" test "$(wc -c < "$work/stored.png")" -gt "$(wc -c < "$work/sample.png")"

# Standard input and output.
check "stdin to stdout" sh -c "'$tool' convert - - --format png < '$sample' > '$work/piped.png'"
check "piped equals file" cmp "$work/piped.png" "$work/sample.png"

# KVB: wrap with skin fields, show them, unwrap byte for byte, copy them.
check "wrap" "$tool" convert "$sample" "$work/skin.kvb" --format png --nine 1,2,3,4 \
  --key 0xFF00FF00 --uv 0,0,8,8 --uv 4,4,16,12 --ac 120 --clrz 7
check "kvb info" json_has "$work/skin.kvb" '"nine":\[1,2,3,4\],"colorKey":4278255360,"animationValue":120,"clrz":7'
check "kvb rects" json_has "$work/skin.kvb" '"uv":\[\[0,0,8,8\],\[4,4,16,12\]\]'
check "unwrap" "$tool" unwrap "$work/skin.kvb" "$work/inner.png"
check "unwrapped bytes" cmp "$work/inner.png" "$work/sample.png"
check "kvb-from" "$tool" convert "$sample" "$work/copy.kvb" --format png --kvb-from "$work/skin.kvb"
check "copied container" cmp "$work/copy.kvb" "$work/skin.kvb"
refuse "unwrap a non-container" 1 "$tool" unwrap "$sample" "$work/x.bin"

# Animations: the GIF and the APNG compose to the same frames.
for anim in tool-anim.gif tool-anim.png; do
  check "frames $anim" "$tool" frames "$data/$anim" "$work/$anim.d"
  check "$anim index" contains "$work/$anim.d/frames.json" '"delay":100},{.*"delay":200},{.*"delay":300}'
  check "$anim regions" contains "$work/$anim.d/frames.json" '"x":2,"y":1,"width":4,"height":3'
done
check "gif info" json_has "$data/tool-anim.gif" '"frameCount":3,"loopCount":4'
for n in 0000 0001 0002; do
  check "frame $n of gif" "$tool" convert "$work/tool-anim.gif.d/frame-$n.png" "$work/g$n.raw"
  check "frame $n of apng" "$tool" convert "$work/tool-anim.png.d/frame-$n.png" "$work/p$n.raw"
  check "frame $n equal" cmp "$work/g$n.raw" "$work/p$n.raw"
done
check "second gif frame" "$tool" convert "$data/tool-anim.gif" "$work/f1.raw" --frame 1
check "second frame composed" cmp "$work/f1.raw" "$work/g0001.raw"

# Quantizer.
check "quantize" "$tool" quantize "$work/sample.png" "$work/q.png" --colors 16 --dither 0.5
palette=$("$tool" info --json "$work/q.png" | sed -n 's/.*"paletteSize":\([0-9]*\).*/\1/p')
check "at most 16 colours" test "${palette:-0}" -ge 2 -a "${palette:-0}" -le 16
check "palette image to bmp" "$tool" convert "$work/q.png" "$work/q.bmp" --palette
check "palette kept" json_has "$work/q.png" '"palette":true'
refuse "quantize a jpeg" 1 "$tool" quantize "$work/sample.jpg" "$work/qj.png"
refuse "quantize bad colours" 2 "$tool" quantize "$work/sample.png" "$work/q2.png" --colors 999

echo "tool: $passed passed, $failed failed"
[ "$failed" = 0 ]
