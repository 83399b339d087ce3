# The check of the shard tests: the files of the shards' folders, each
# concatenated in the order given, are those of the whole run's folder, and
# no shard wrote a file that the whole run did not. Sourced by a test.
#   same_as_whole WHOLE SHARD...
same_as_whole() {
  local whole=$1 name shard
  shift
  for name in $(ls "$whole"); do
    for shard in "$@"; do [[ -e $shard/$name ]] && cat "$shard/$name"; done >"$whole.joined"
    cmp "$whole/$name" "$whole.joined" || {
      echo "FAIL: the shards' $name, joined, differs from the whole run's"
      return 1
    }
  done
  rm -f "$whole.joined"
  for shard in "$@"; do
    for name in $(ls "$shard"); do
      [[ $name == err || $name == status || $name == slurm-*.out || -e $whole/$name ]] || {
        echo "FAIL: the shard $shard wrote $name, which the whole run did not"
        return 1
      }
    done
  done
}
