# Sourced by zelimage_test.sh: JSON a parser accepts for any file name, the
# keys the man page documents, messages that say why, and JPEG scaling.
if ! command -v jq > /dev/null; then
  failed=$((failed + 1))
  echo "FAIL: jq is needed to parse the tool's JSON (scripts/install-deps installs it)"
  return 0
fi
mkdir "$work/json"
j=$work/json
jq_true() { # jq_true NAME FILTER FILE: FILTER is true of the JSON in FILE
  check "$1" sh -c "jq -e '$2' '$3' > /dev/null"
}

# File names with a quote, a backslash, a newline, a control character and a
# byte that is not UTF-8 (read as Latin-1: é).
nl='
'
i=0
for odd in 'say "cheese".bmp' 'back\slash.bmp' "two${nl}lines.bmp" "$(printf 'bell\001.bmp')" \
  "$(printf 'caf\351.bmp')" "$(printf 'caf\303\251 utf8.bmp')"; do
  i=$((i + 1))
  cp "$sample" "$j/$odd"
  case $odd in caf?.bmp) expected="$j/$(printf 'caf\303\251.bmp')" ;; *) expected="$j/$odd" ;; esac
  "$tool" info --json "$j/$odd" > "$j/info$i.json"
  check "info name $i is one line" test "$(wc -l < "$j/info$i.json")" = 1
  check "info name $i parses back" test "$(jq -r .file "$j/info$i.json")" = "$expected"
  "$tool" frames "$j/$odd" "$j/frames$i"
  check "frames.json name $i parses back" test "$(jq -r .file "$j/frames$i/frames.json")" = "$expected"
done

# Every key the tool writes is in the man page, and meaningless ones are left out.
"$tool" convert "$sample" "$j/key.kvb" --nine 1,1,1,1 --uv 0,0,2,2
"$tool" info --json "$sample" "$work/sample.png" "$work/o6.jpg" "$j/key.kvb" "$data/tool-anim.gif" \
  "$data/tool-anim.png" > "$j/keys.json"
"$tool" frames "$data/tool-anim.gif" "$j/keys-frames"
for key in $(jq -r '[paths | .[] | strings] | unique[]' "$j/keys.json" "$j/keys-frames/frames.json" | sort -u); do
  check "man page documents $key" grep -q -- "^\\.B $key\$\\|^\\.BR $key " "$work/man"
done
"$tool" info --json "$work/sample.png" > "$j/still.json"
jq_true "a still image has no loop count" 'has("loopCount") | not' "$j/still.json"
jq_true "no gamma without gAMA" '.png | has("gamma") | not' "$j/still.json"
"$tool" info --json "$data/tool-anim.gif" > "$j/anim.json"
jq_true "an animation has its loop count" '.loopCount == 4' "$j/anim.json"
check "text: no gamma, no loop count" sh -c "! '$tool' info '$work/sample.png' | grep -q 'gamma\\|loop'"
# frames regions turn with the canvas.
jq_true "turned region" '.canvasWidth == 32 and .frames[0].width == 32 and .frames[0].height == 64' \
  "$work/o6.d/frames.json"
jq_true "region of a still image is the canvas" '.frames[0] | .x == 0 and .width == 32 and .height == 24' \
  "$j/frames1/frames.json"

# Messages that say why.
printf '\000\000\001\000\001\000\020\020' > "$j/icon.ico"
says "ICO" "recognised as ICO, which is not decoded" 1 "$tool" info "$j/icon.ico"
cp "$work/sample.png" "$j/damaged.png"
printf '\377' | dd of="$j/damaged.png" bs=1 seek=20 conv=notrunc 2> /dev/null # IHDR no longer matches its CRC
says "damaged PNG" "a PNG whose data is damaged" 1 "$tool" convert "$j/damaged.png" "$j/x.bmp"
says "garbage" "not a recognised image" 1 "$tool" info "$work/garbage.bin"
# A BMP header of 40000 x 1 pixels, 24 bits.
{ printf 'BM\000\000\000\000\000\000\000\000\066\000\000\000\050\000\000\000'
  printf '\100\234\000\000\001\000\000\000\001\000\030\000'; head -c 24 /dev/zero; } > "$j/wide.bmp"
says "decode too large" "40000 x 1 pixels is too large to decode: at most 32767 pixels a side and 268402689 in all" 1 \
  "$tool" convert "$j/wide.bmp" "$j/x.png"

# JPEG decoded at N/8 of its size by the library's scaling.
for case in 1/2:32:16 1/4:16:8 2/8:16:8 1/8:8:4 3/8:24:12; do
  scale=${case%%:*}; size=${case#*:}; w=${size%%:*}; h=${size#*:}
  check "--scale $scale" "$tool" convert "$work/quadrants.jpg" "$j/scaled.raw" --scale "$scale"
  check "--scale $scale size" test "$(wc -c < "$j/scaled.raw")" -eq $((w * h * 4))
done
check "scaled and upright" "$tool" convert "$work/o6.jpg" "$j/o6-half.raw" --scale 1/2
check "scaled quadrants upright" test "$(quadrant_colours "$j/o6-half.raw" 16 32)" = RKBW
says "--scale of a PNG" "only JPEG images decode at a scale; this is a PNG" 1 \
  "$tool" convert "$work/sample.png" "$j/x.raw" --scale 1/2
says "--scale not in eighths" "--scale 1/3" 2 "$tool" convert "$work/quadrants.jpg" "$j/x.raw" --scale 1/3
