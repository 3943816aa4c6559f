#!/bin/sh
# Assembles one test ROM: sdasgb, sdldgb, makebin; SRC OUT.
set -e
src=$1
out=$2
dir=$(dirname "$out")
name=$(basename "$out" .gb)
mkdir -p "$dir"
work="$dir/$name.work"
mkdir -p "$work"
"${SDASGB:-sdasgb}" -plosgff -I"$(dirname "$src")" -o "$work/$name.rel" "$src"
"${SDLDGB:-sdldgb}" -n -i "$work/$name.ihx" "$work/$name.rel"
"${MAKEBIN:-makebin}" -Z -s 32768 "$work/$name.ihx" "$out.tmp"
mv "$out.tmp" "$out"
