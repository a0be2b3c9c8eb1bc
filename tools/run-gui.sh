#!/usr/bin/env bash
# Starts a Windows program from the current folder under Wine in the project's prefix. Uses
# the caller's display when there is one, otherwise a private Xvfb that is stopped afterwards.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/../build/win32/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
fi
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$fdfile")"
    rm -f "$fdfile"
    echo "run: no display; started Xvfb on $DISPLAY (pid $xvfb_pid)"
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    trap 'exit 130' INT TERM
fi
wine "$@"
