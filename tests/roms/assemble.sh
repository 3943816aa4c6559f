#!/bin/sh
# Assembles one test ROM: sdasgb, sdldgb, makebin; SRC OUT.
#
# Code (area _CODE) is linked at 0x1000 and work-RAM variables (_DATA) at
# 0xC000; an area named BANKn holds the start of ROM bank n. Optional source
# lines set the image:
#   ; size: BYTES          image size, a multiple of 16384 (default 32768)
#   ; makebin: OPTIONS     extra makebin options, e.g. -yt 0x03 -ya 4
#                          (cartridge type byte, 8 KiB RAM banks)
#   ; bank stamps: A-B     banks A to B start with their number (low byte,
#                          high byte), then ld a,low; ret; ld a,high; ret.
#                          The linker's addresses end at bank 255; stamps
#                          reach MBC5's banks above it.
set -e
src=$1
out=$2
dir=$(dirname "$out")
name=$(basename "$out" .gb)
sdasgb=${SDASGB:-sdasgb}
sdldgb=${SDLDGB:-sdldgb}
makebin=${MAKEBIN:-makebin}
mkdir -p "$dir"
work="$dir/$name.work"
mkdir -p "$work"

size=$(sed -n 's/^; size: *\([0-9][0-9]*\) *$/\1/p' "$src" | head -n 1)
size=${size:-32768}
options=$(sed -n 's/^; makebin: *//p' "$src" | head -n 1)
banks=$((size / 16384))
title=$(printf '%s' "$name" | tr 'a-z' 'A-Z' | cut -c 1-15)
if [ $((banks * 16384)) -ne "$size" ] || [ "$banks" -lt 2 ]; then
    echo "$src: size $size is not a multiple of 16384 of at least 32768" >&2
    exit 1
fi

"$sdasgb" -plosgff -I"$(dirname "$src")" -o "$work/$name.rel" "$src"

# The linker takes banked addresses as bank * 0x10000 + 0x4000.
link="-b _CODE=0x1000 -b _DATA=0xC000"
for n in $(sed -n 's/^A BANK\([0-9][0-9]*\) .*/\1/p' "$work/$name.rel"); do
    if [ "$n" -lt 1 ] || [ "$n" -ge "$banks" ]; then
        echo "$src: area BANK$n is outside a $banks-bank image" >&2
        exit 1
    fi
    link="$link -b BANK$n=$(printf '0x%X' $((n * 65536 + 16384)))"
done
# shellcheck disable=SC2086 # word splitting of the option lists is intended
"$sdldgb" -n $link -i "$work/$name.ihx" "$work/$name.rel"
# shellcheck disable=SC2086
"$makebin" -Z -s "$size" -yo "$banks" -yn "$title" $options "$work/$name.ihx" "$out.tmp"
stamps=$(sed -n 's/^; bank stamps: *\([0-9][0-9]*\)-\([0-9][0-9]*\) *$/\1 \2/p' "$src" | head -n 1)
if [ -n "$stamps" ]; then
    # shellcheck disable=SC2086 # two numbers
    python3 - "$out.tmp" $stamps <<'EOF'
import sys
path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    for n in range(first, last + 1):
        lo, hi = n % 256, n // 256
        f.seek(n * 0x4000)
        f.write(bytes([lo, hi, 0x3E, lo, 0xC9, 0x3E, hi, 0xC9]))
EOF
fi
mv "$out.tmp" "$out"
