# Sourced by zelimage_test.sh: no failure loses an existing output, every
# command writes in place, and nothing is left behind.
wide=$src/tests/tools/data/wide.png # a 40000 x 1 grey PNG: decodes, but no PNG or JPEG writer takes it

same() { # same NAME FILE COPY: FILE is still byte for byte COPY
  check "$1" cmp "$2" "$3"
}
no_leftovers() { # no_leftovers NAME DIR: no half-written file stays in DIR
  check "$1" test -z "$(find "$2" -maxdepth 1 -name '.*.??????' -print)"
}
precious() { # precious FILE: FILE holds an image worth keeping, and FILE.before a copy of it
  cp "$sample" "$1" && cp "$1" "$1.before"
}

mkdir "$work/safe"
s=$work/safe

# quantize in place keeps working; refusing an input never touches it.
"$tool" convert "$sample" "$s/icon.png"
check "quantize in place" "$tool" quantize "$s/icon.png" "$s/icon.png" --colors 16
check "in place gives a palette PNG" json_has "$s/icon.png" '"type":"png".*"palette":true'
"$tool" convert "$sample" "$s/photo.png" --format jpeg
cp "$s/photo.png" "$s/photo.before"
says "quantize a JPEG in place" "only still PNG images can be quantized; this is a JPEG" 1 \
  "$tool" quantize "$s/photo.png" "$s/photo.png"
same "the JPEG is kept" "$s/photo.png" "$s/photo.before"
says "quantize an animated PNG" "this is an animated PNG" 1 "$tool" quantize "$data/tool-anim.png" "$s/q.png"
# A quality range that cannot be met has an exit status of its own.
precious "$s/q99.png"
says "quality not met" "--quality 95-100 cannot be met with 2 colours" 99 \
  "$tool" quantize "$s/icon.png" "$s/q99.png" --colors 2 --quality 95-100
same "quality: old output kept" "$s/q99.png" "$s/q99.png.before"

# A refused encode leaves the old file as it was, also when it is the input.
precious "$s/precious.jpg"
says "JPEG writer limit" "the JPEG writer takes at most 32767 pixels a side and 268402689 pixels in all; the image is 40000 x 1" 1 \
  "$tool" convert "$wide" "$s/precious.jpg"
same "refused JPEG: old output kept" "$s/precious.jpg" "$s/precious.jpg.before"
cp "$wide" "$s/self.png"
refuse "convert onto itself, refused" 1 "$tool" convert "$s/self.png" "$s/self.png" --format jpeg
same "refused: the input is kept" "$s/self.png" "$wide"
says "PNG writer limit" "the PNG writer takes at most 32767 pixels a side" 1 "$tool" convert "$wide" "$s/w.png"
check "no refused PNG written" test ! -e "$s/w.png"
check "raw takes any size" "$tool" convert "$wide" "$s/w.raw"
check "raw size" test "$(wc -c < "$s/w.raw")" -eq 160000
# A decode that fails leaves the old file too.
precious "$s/target.png"
printf 'not an image at all' > "$s/garbage.bin"
says "garbage over a file" "not a recognised image" 1 "$tool" convert "$s/garbage.bin" "$s/target.png"
same "garbage: old output kept" "$s/target.png" "$s/target.png.before"
# Successful conversions in place.
"$tool" convert "$sample" "$s/inplace.png"
check "convert in place" "$tool" convert "$s/inplace.png" "$s/inplace.png" --format jpeg
check "in place is now a JPEG" json_has "$s/inplace.png" '"type":"jpeg","width":32,"height":24'
# The mode of a replaced file is kept.
"$tool" convert "$sample" "$s/mode.png"
chmod 640 "$s/mode.png"
"$tool" convert "$sample" "$s/mode.png" --compression 0
check "mode kept" test "$(stat -c %a "$s/mode.png")" = 640

# A write error (the file size limit) over an existing file.
# no_writes COMMAND...: runs with a file size limit of 0, so every write to a
# file fails; its messages go through a pipe, which the limit does not stop.
mkfifo "$work/messages"
no_writes() {
  (trap '' XFSZ; ulimit -f 0; "$@" 2> "$work/messages") &
  cat "$work/messages" >&2
  wait $!
}
precious "$s/big.bmp"
says "write error" "File too large" 1 no_writes "$tool" convert "$sample" "$s/big.bmp"
same "write error: old output kept" "$s/big.bmp" "$s/big.bmp.before"
"$tool" convert "$sample" "$s/skin.kvb" --nine 1,1,1,1
"$tool" convert "$sample" "$s/inner.bmp" --format bmp --kvb
precious "$s/unwrapped.bmp"
refuse "unwrap write error" 1 no_writes "$tool" unwrap "$s/inner.bmp" "$s/unwrapped.bmp"
same "unwrap write error: old output kept" "$s/unwrapped.bmp" "$s/unwrapped.bmp.before"
refuse "unwrap a non-container over a file" 1 "$tool" unwrap "$sample" "$s/unwrapped.bmp"
same "unwrap refusal: old output kept" "$s/unwrapped.bmp" "$s/unwrapped.bmp.before"
check "unwrap in place" "$tool" unwrap "$s/skin.kvb" "$s/skin.kvb"
check "unwrapped in place is the PNG" json_has "$s/skin.kvb" '"type":"png"'
# Where the size limit's signal is not ignored it ends the tool, which
# removes its new files first.
killed_by_limit() { # killed_by_limit COMMAND...: succeeds when COMMAND was ended by SIGXFSZ (25)
  (ulimit -f 0; "$@" 2> /dev/null)
  test $? = $((128 + 25))
}
check "convert ended by a signal" killed_by_limit "$tool" convert "$sample" "$s/big.bmp"
same "signal: old output kept" "$s/big.bmp" "$s/big.bmp.before"
mkdir "$s/signalled"
check "frames ended by a signal" killed_by_limit "$tool" frames "$data/tool-anim.gif" "$s/signalled" --force
no_leftovers "frames ended by a signal: nothing left behind" "$s/signalled"
# A device has nothing to keep and is written directly.
if [ -w /dev/full ]; then
  says "disk full device" "No space left on device" 1 "$tool" convert "$sample" /dev/full --format bmp
fi
no_leftovers "nothing left behind" "$s"

# frames: nothing in OUTDIR changes unless every frame was written.
mkdir "$s/frames"
printf old > "$s/frames/frame-0000.png"
printf old > "$s/frames/frame-0007.png"
cp "$s/frames/frame-0000.png" "$s/old-frame"
"$tool" convert "$sample" "$s/large.png"
refuse "frames write error" 1 no_writes "$tool" frames "$s/large.png" "$s/frames" --force
same "frames: old frame kept" "$s/frames/frame-0000.png" "$s/old-frame"
check "frames: other old frame kept" test -e "$s/frames/frame-0007.png"
check "frames: no index written" test ! -e "$s/frames/frames.json"
no_leftovers "frames: nothing left behind" "$s/frames"
refuse "frames into a new directory, failing" 1 no_writes "$tool" frames "$s/large.png" "$s/new-frames"
check "the new directory is removed" test ! -e "$s/new-frames"
# frames in place: the input is one of the frames it replaces.
cp "$data/tool-anim.png" "$s/frames/frame-0000.png"
check "frames in place" "$tool" frames "$s/frames/frame-0000.png" "$s/frames" --force
check "frames in place: the old frame-0007 is gone" test ! -e "$s/frames/frame-0007.png"
"$tool" frames "$data/tool-anim.png" "$s/frames-reference"
for n in 0000 0001 0002; do
  same "frames in place: frame $n" "$s/frames/frame-$n.png" "$s/frames-reference/frame-$n.png"
done

# A full disk, on a small file system of our own in a mount namespace.
on_small_disk() { # on_small_disk SCRIPT: runs SCRIPT with a fresh 32 KiB file system on $s/disk
  unshare -m sh -c 'mount -t tmpfs -o size=32k tmpfs "$1" && sh -c "$2"' sh "$s/disk" "$1"
}
mkdir "$s/disk"
cp "$s/big.bmp.before" "$s/keep.bmp"
if on_small_disk true 2> /dev/null; then
  cat > "$s/full.sh" << EOF
cp "$s/keep.bmp" "$s/disk/keep.bmp"
cat /dev/zero > "$s/disk/fill" 2> /dev/null
"$tool" convert "$s/large.png" "$s/disk/keep.bmp"; echo \$? > "$s/full.status"
cmp "$s/disk/keep.bmp" "$s/keep.bmp" && echo same > "$s/full.kept"
find "$s/disk" -name '.*' -type f > "$s/full.left"
EOF
  on_small_disk "sh $s/full.sh" 2> "$s/full.err"
  check "disk full fails" test "$(cat "$s/full.status")" = 1
  check "disk full says why" grep -q "No space left on device" "$s/full.err"
  check "disk full: old output kept" test -s "$s/full.kept"
  check "disk full: nothing left behind" test ! -s "$s/full.left"
else
  echo "SKIP: no mount namespace here; the full-disk case did not run"
fi
# An unwritable directory: permissions do not stop root, so as root the
# small file system is remounted read-only.
cat > "$s/ro.sh" << EOF
cp "$s/keep.bmp" "$s/disk/keep.bmp"
if [ "\$(id -u)" = 0 ]; then mount -o remount,ro "$s/disk"; else chmod a-w "$s/disk"; fi
"$tool" convert "$sample" "$s/disk/keep.bmp" --format png; echo \$? > "$s/ro.status"
cmp "$s/disk/keep.bmp" "$s/keep.bmp" && echo same > "$s/ro.kept"
EOF
ran=1
if [ "$(id -u)" != 0 ]; then sh "$s/ro.sh" 2> "$s/ro.err"; chmod u+w "$s/disk"
elif on_small_disk true 2> /dev/null; then on_small_disk "sh $s/ro.sh" 2> "$s/ro.err"
else echo "SKIP: root without a mount namespace; the unwritable-directory case did not run"; ran=0; fi
if [ "$ran" = 1 ]; then
  check "unwritable directory fails" test "$(cat "$s/ro.status")" = 1
  check "unwritable directory says why" grep -q "cannot create a new file in its directory" "$s/ro.err"
  check "unwritable directory: old output kept" test -s "$s/ro.kept"
fi

# Standard output is never a terminal for image data.
if command -v script > /dev/null; then
  script -qec "'$tool' convert '$sample' - --format png" /dev/null > "$s/tty.out" 2>&1
  check "no image data to a terminal" grep -q "not written to a terminal" "$s/tty.out"
fi
