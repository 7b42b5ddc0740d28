#!/usr/bin/env bash
# The Windows command-line tools under Wine, given paths with letters outside
# every ANSI code page: they read their arguments wide, so they find the files.
# wide_arguments_test.sh <run-wine.sh> <prefix> <quorvel-diff.exe> <quorvel-patch.exe> <vectors> <work folder>
set -euo pipefail
run_wine=$1 prefix=$2 diff=$3 patch=$4 vectors=$5 work=$6

rm -rf "$work"
folder="$work/Łódź 日本"
mkdir -p "$folder"
trap 'rm -rf "$work"' EXIT
cp "$vectors/03-tar-few-files-changed/old.bin" "$folder/stary ł.bin"
cp "$vectors/03-tar-few-files-changed/new.bin" "$folder/nowy ø.bin"

# Under Wine the machine's root folder is drive Z:.
"$run_wine" "$prefix" "$diff" -f -c-zstd-0 "Z:$folder/stary ł.bin" "Z:$folder/nowy ø.bin" "Z:$folder/różnica 😀.hdiff"
"$run_wine" "$prefix" "$patch" -f "Z:$folder/stary ł.bin" "Z:$folder/różnica 😀.hdiff" "Z:$folder/odbudowany.bin"
cmp "$folder/nowy ø.bin" "$folder/odbudowany.bin"
echo "diff and patch found every file"
