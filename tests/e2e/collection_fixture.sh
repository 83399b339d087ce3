# A small collection for the tests of batch runs that are split or cut
# short: floppies made by mkfs.fat and mtools in nested folders, with
# subfolders and volume labels, blank ones, a damaged one, and a zip of two.
# Sourced by a test:  make_collection DIR COUNT
export MTOOLS_SKIP_CHECK=1 PATH="$PATH:/usr/sbin:/sbin"

# One floppy of 160 KiB at $1: $2 files in its root, a subfolder of 2 files
# when $3 is "sub", its volume label $4.
make_floppy() {
  local image=$1 files=$2 sub=$3 label=$4 i
  mkfs.fat --invariant -C -n "$label" "$image" 160 >/dev/null
  local src
  src=$(mktemp -d)
  for ((i = 1; i <= files; i++)); do echo "file $i of $image" >"$src/F$i.TXT"; done
  if ((files > 0)); then mcopy -m -i "$image" "$src"/F*.TXT ::; fi
  if [[ $sub == sub ]]; then
    mmd -i "$image" ::DOCS
    echo a >"$src/A.DOC"
    echo b >"$src/B.DOC"
    mcopy -m -i "$image" "$src/A.DOC" "$src/B.DOC" ::DOCS
  fi
  rm -rf "$src"
}

make_collection() {
  local dir=$1 count=$2 k folder
  mkdir -p "$dir"
  for ((k = 1; k <= count; k++)); do
    folder=$dir/box$((k % 3))/shelf$((k % 2))
    mkdir -p "$folder"
    if ((k % 9 == 4)); then
      make_floppy "$folder/blank$k.img" 0 - BLANK  # nothing in its root
    elif ((k % 11 == 6)); then
      # A boot sector that promises more sectors than the file holds.
      make_floppy "$folder/damaged$k.img" 3 - DAMAGED
      truncate -s 1024 "$folder/damaged$k.img"
    else
      make_floppy "$folder/disk$k.img" $((k % 7 + 1)) "$( ((k % 4 == 0)) && echo sub)" "VOL$k"
    fi
  done
  make_floppy "$dir/pair-a.img" 2 sub PAIRA
  make_floppy "$dir/pair-b.img" 3 - PAIRB
  (cd "$dir" && zip -q -m pair.zip pair-a.img pair-b.img)
}
