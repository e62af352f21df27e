#!/usr/bin/env bash
# A Windows of its own for a shard of a test binary that runs beside other
# tests: a copy of the Wine prefix the test run prepared (WINEPREFIX) with
# its own home (where Wine keeps the desktop, so shortcuts of one shard never
# meet another's), its own wineserver, its own virtual display (so no other
# test's window takes the focus from its windows) and its own working folder.
#   wine_shard.sh start DIR          (WINEPREFIX and HOME: the prepared prefix)
#   wine_shard.sh run DIR PROGRAM [ARGS...]
#   wine_shard.sh stop DIR
set -euo pipefail
cmd=$1 dir=$2

stop() {
  if [ -f "$dir/env" ]; then
    (source "$dir/env" && wineserver -k >/dev/null 2>&1) || true
  fi
  if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
  # The screenshots the shard's tests took join those of the binary's folder.
  if [ -d "$dir/work/screenshots" ]; then
    mkdir -p "$(dirname "$dir")/screenshots"
    cp -f "$dir/work/screenshots/"* "$(dirname "$dir")/screenshots/" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "$cmd" in
  start)
    base=${WINEPREFIX:?the prepared prefix}
    base_home=${HOME:?}
    stop
    mkdir -p "$dir/home" "$dir/work"
    cp -a "$base" "$dir/prefix"
    # The user's folders (the desktop among them) point into the home.
    find "$dir/prefix/drive_c/users" -maxdepth 2 -type l | while read -r link; do
      target=$(readlink "$link")
      case "$target" in
        "$base_home"*) ln -sfn "$dir/home${target#"$base_home"}" "$link" ;;
      esac
    done
    # A display number that no X server holds: the first whose lock can be taken.
    for n in $(seq 50 150); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
      echo $! > "$dir/xvfb.pid"
      for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
        sleep 0.1
      done
      [ -e "/tmp/.X11-unix/X$n" ] && break
      rm -f "$dir/xvfb.pid"
    done
    [ -f "$dir/xvfb.pid" ] || { echo "no virtual display could be started" >&2; exit 1; }
    printf 'export WINEPREFIX=%q HOME=%q DISPLAY=:%s\n' "$dir/prefix" "$dir/home" "$n" > "$dir/env"
    source "$dir/env"
    wineserver -p >/dev/null 2>&1 </dev/null
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    ;;
  run)
    shift 2
    source "$dir/env"
    cd "$dir/work"
    exec wine "$@"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: wine_shard.sh start|run|stop DIR ..." >&2
    exit 2
    ;;
esac
