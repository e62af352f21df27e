#!/usr/bin/env bash
# A Wine prefix of its own for a shard of a test binary that runs beside the
# other shards: a copy of the prefix the test run prepared (WINEPREFIX), with
# its own home (where Wine keeps the desktop, so shortcuts of one shard never
# meet another's), its own working folder and a persistent wineserver.
#   wine_shard.sh start DIR    (WINEPREFIX and HOME: the prepared prefix)
#   wine_shard.sh stop DIR
set -euo pipefail
cmd=$1 dir=$2

case "$cmd" in
  start)
    base=${WINEPREFIX:?the prepared prefix}
    base_home=${HOME:?}
    if [ -d "$dir/prefix" ]; then WINEPREFIX="$dir/prefix" wineserver -k >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/work"
    cp -a "$base" "$dir/prefix"
    # The user's folders (the desktop among them) point into the home.
    find "$dir/prefix/drive_c/users" -maxdepth 2 -type l | while read -r link; do
      target=$(readlink "$link")
      case "$target" in
        "$base_home"*) ln -sfn "$dir/home${target#"$base_home"}" "$link" ;;
      esac
    done
    export WINEPREFIX="$dir/prefix" HOME="$dir/home"
    wineserver -p >/dev/null 2>&1 </dev/null
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    if [ -d "$dir/prefix" ]; then WINEPREFIX="$dir/prefix" wineserver -k >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: wine_shard.sh start|stop DIR" >&2
    exit 2
    ;;
esac
