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
says() { # says NAME TEXT STATUS COMMAND...: fails with STATUS and a message containing TEXT
  name=$1; text=$2; shift 2
  refuse "$name" "$@"
  grep -q -- "$text" "$work/err" || { failed=$((failed + 1)); echo "FAIL: $name: no '$text' in:"; cat "$work/err"; }
}
contains() { grep -q -- "$2" "$1"; }
json_has() { "$tool" info --json "$1" | grep -q -- "$2"; }

check "version" "$tool" --version
check "help" "$tool" --help
check "-h" "$tool" -h
for c in info convert unwrap frames quantize; do
  check "$c --help" "$tool" $c --help
  check "$c -h" sh -c "'$tool' $c -h | grep -q 'usage: zelimage $c'"
done
# The man page describes every option the commands offer.
sed 's/\\-/-/g' "$src/tools/zelimage.1.in" > "$work/man"
for c in info convert frames quantize; do
  for option in $("$tool" $c --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    check "man page has $c $option" contains "$work/man" "$option"
  done
done
refuse "unknown command" 2 "$tool" paint
refuse "missing file" 1 "$tool" info "$work/none.bmp"
printf 'not an image at all' > "$work/garbage.bin"
refuse "garbage" 1 "$tool" info "$work/garbage.bin"
refuse "convert garbage" 1 "$tool" convert "$work/garbage.bin" "$work/g.png"
# Every command-line error names the option and the value at fault.
says "bad option" "--compression 12" 2 "$tool" convert "$sample" "$work/x.png" --compression 12
says "unknown output" "x.tiff" 2 "$tool" convert "$sample" "$work/x.tiff"
says "unknown format" "--format tiff" 2 "$tool" convert "$sample" "$work/x.png" --format tiff
for c in info convert frames quantize; do
  says "$c unknown option" "unknown option --bogus" 2 "$tool" $c --bogus "$sample" "$work/x.png"
done
says "missing value" "--frame needs a value" 2 "$tool" convert "$sample" "$work/x.png" --frame
says "bad colours" "--colors 999" 2 "$tool" quantize "$sample" "$work/x.png" --colors 999

check "info bmp" json_has "$sample" '"type":"bmp","width":32,"height":24,"bitsPerPixel":32'
# What the file stores, what the library delivers, and transparency as a user
# means it: a BMP and a JPEG are delivered opaque.
check "bmp stored" json_has "$sample" '"storedDepth":24,"colorType":"rgb","delivered":"bgra32","native":"bgra32"'
check "bmp opaque" json_has "$sample" '"alpha":false'

# Every writer, and lossless ones read back to the same pixels.
check "to raw" "$tool" convert "$sample" "$work/sample.raw"
check "raw size" test "$(wc -c < "$work/sample.raw")" -eq $((32 * 24 * 4))
for ext in png bmp jpg; do
  check "to $ext" "$tool" convert "$sample" "$work/sample.$ext"
done
check "png type" json_has "$work/sample.png" '"type":"png"'
check "jpeg type" json_has "$work/sample.jpg" '"type":"jpeg","width":32,"height":24'
check "png stored" json_has "$work/sample.png" '"storedDepth":8,"colorType":"rgba"'
check "png alpha" json_has "$work/sample.png" '"alpha":true'
check "jpeg stored" json_has "$work/sample.jpg" '"storedDepth":8,"colorType":"ycbcr","delivered":"bgra32","native":"bgr24"'
check "jpeg opaque" json_has "$work/sample.jpg" '"alpha":false'
check "json one line per file" sh -c "'$tool' info --json '$sample' '$work/sample.png' '$data/tool-anim.gif' > '$work/lines'"
check "three lines" test "$(grep -c '^{"file":.*}$' "$work/lines")" = 3

# The output format from the extension in any case; .kvb wraps, PNG inside by default.
for name in up.PNG up.Jpeg up.JPG up.Bmp; do
  check "to $name" "$tool" convert "$sample" "$work/$name"
done
check "PNG type" json_has "$work/up.PNG" '"type":"png"'
check "Jpeg type" json_has "$work/up.Jpeg" '"type":"jpeg"'
check "JPG type" json_has "$work/up.JPG" '"type":"jpeg"'
check "Bmp type" json_has "$work/up.Bmp" '"type":"bmp"'
check "to kvb" "$tool" convert "$sample" "$work/plain.KVB"
check "kvb holds png" json_has "$work/plain.KVB" '"type":"kvb".*"embedded":"png"'
check "to kvb with jpeg" "$tool" convert "$sample" "$work/jpeg.kvb" --format jpeg
check "kvb holds jpeg" json_has "$work/jpeg.kvb" '"embedded":"jpeg"'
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
check "apng loop count" json_has "$data/tool-anim.png" '"frameCount":3,"loopCount":4'
check "gif stored" json_has "$data/tool-anim.gif" '"storedDepth":2,"colorType":"palette","delivered":"bgra32","native":"indexed8"'
check "gif transparency" json_has "$data/tool-anim.gif" '"alpha":true'
for anim in tool-anim.gif tool-anim.png; do
  check "$anim canvas" contains "$work/$anim.d/frames.json" '"canvasWidth":8,"canvasHeight":6,"loopCount":4,'
done

# frames refuses a directory with files in it; --force replaces old frames only.
mkdir "$work/used"
: > "$work/used/notes.txt"
: > "$work/used/frame-0007.png"
says "frames into a used directory" "not empty" 1 "$tool" frames "$data/tool-anim.gif" "$work/used"
check "nothing removed" test -f "$work/used/frame-0007.png"
check "frames --force" "$tool" frames "$data/tool-anim.gif" "$work/used" --force
check "old frame removed" test ! -e "$work/used/frame-0007.png"
check "other file kept" test -f "$work/used/notes.txt"
check "new frames" test -f "$work/used/frame-0002.png"

# --frame beyond the frames, or on a still image, names the count.
says "frame beyond" "--frame 3: the image has 3 frames" 1 "$tool" convert "$data/tool-anim.gif" "$work/x.png" --frame 3
says "apng frame beyond" "--frame 9: the image has 3 frames" 1 "$tool" convert "$data/tool-anim.png" "$work/x.png" --frame 9
says "frame of a still" "--frame 1: a still image has 1 frame" 1 "$tool" convert "$sample" "$work/x.png" --frame 1
check "frame 0 of a still" "$tool" convert "$sample" "$work/x.png" --frame 0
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
says "quantize to a jpeg name" "q.jpg" 2 "$tool" quantize "$work/sample.png" "$work/q.jpg"
check "no jpeg written" test ! -e "$work/q.jpg"
check "quantize to .PNG" "$tool" quantize "$work/sample.png" "$work/q.PNG"

# --auto-orient: a JPEG of four coloured quadrants (black, white / red, blue)
# with each EXIF orientation comes out upright; info keeps the stored facts.
quadrant_colours() { # RAW WIDTH HEIGHT: the colour in the middle of each quadrant, row by row
  for q in "1 1" "3 1" "1 3" "3 3"; do
    set -- "$1" "$2" "$3" $q
    od -An -tu1 -j $(( ($3 * $5 / 4 * $2 + $2 * $4 / 4) * 4 )) -N 3 "$1" | awk '{
      if ($1 < 64 && $2 < 64 && $3 < 64) c = "K"; else if ($1 > 192 && $2 > 192 && $3 > 192) c = "W";
      else if ($3 > 192 && $1 < 64) c = "R"; else if ($1 > 192 && $3 < 64) c = "B"; else c = "?";
      printf "%s", c }'
  done
}
with_orientation() { # JPEG N: the JPEG with an EXIF block holding orientation N
  head -c 2 "$1"
  printf '\377\341\000\042Exif\000\000MM\000\052\000\000\000\010\000\001\001\022\000\003\000\000\000\001\000'
  printf "\\$(printf %03o "$2")"
  printf '\000\000\000\000\000\000'
  tail -c +3 "$1"
}
check "quadrants to jpeg" "$tool" convert "$data/tool-quadrants.bmp" "$work/quadrants.jpg"
for case in 1:KWRB 2:WKBR 3:BRWK 4:RBKW 5:KRWB 6:RKBW 7:BWRK 8:WBKR; do
  n=${case%%:*}; want=${case#*:}
  with_orientation "$work/quadrants.jpg" "$n" > "$work/o$n.jpg"
  if [ "$n" -ge 5 ]; then w=32 h=64; else w=64 h=32; fi
  check "orientation $n stored" json_has "$work/o$n.jpg" "\"width\":64,\"height\":32,.*\"exif\":{\"orientation\":$n,\"orientedWidth\":$w,\"orientedHeight\":$h}"
  check "orientation $n applied" "$tool" convert "$work/o$n.jpg" "$work/o$n.raw" --auto-orient
  check "orientation $n upright" test "$(quadrant_colours "$work/o$n.raw" $w $h)" = "$want"
done
# Photos come out upright without options; --no-auto-orient keeps the stored order.
check "upright by default" "$tool" convert "$work/o6.jpg" "$work/o6-default.raw"
check "default is upright" test "$(quadrant_colours "$work/o6-default.raw" 32 64)" = RKBW
check "--no-auto-orient" "$tool" convert "$work/o6.jpg" "$work/o6-stored.raw" --no-auto-orient
check "stored order kept" test "$(quadrant_colours "$work/o6-stored.raw" 64 32)" = KWRB
check "frames --auto-orient" "$tool" frames "$work/o6.jpg" "$work/o6.d" --auto-orient
check "oriented canvas" contains "$work/o6.d/frames.json" '"canvasWidth":32,"canvasHeight":64'
check "oriented frame" json_has "$work/o6.d/frame-0000.png" '"width":32,"height":64'
check "frames upright by default" "$tool" frames "$work/o6.jpg" "$work/o6-default.d"
check "oriented frame by default" json_has "$work/o6-default.d/frame-0000.png" '"width":32,"height":64'
check "frames --no-auto-orient" "$tool" frames "$work/o6.jpg" "$work/o6-stored.d" --no-auto-orient
check "stored frame" json_has "$work/o6-stored.d/frame-0000.png" '"width":64,"height":32'

. "$src/tests/tools/safe_output.sh"
. "$src/tests/tools/json_and_messages.sh"

echo "tool: $passed passed, $failed failed"
[ "$failed" = 0 ]
