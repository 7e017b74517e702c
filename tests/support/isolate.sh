#!/bin/sh
# Runs one test in a home of its own: fresh HOME, XDG folders and temp folder,
# the offscreen platform unless the test asks for an X server (--xvfb), a
# silent sound sink, and sanitizer settings that suit Qt programs. Everything
# is removed afterwards.
set -u

use_xvfb=0
while [ $# -gt 0 ]; do
    case "$1" in
        --xvfb) use_xvfb=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

root=$(mktemp -d "${TMPDIR:-/tmp}/velto-test.XXXXXX") || exit 1
chmod 755 "$root"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A lambda left connected to an object that outlives the function writes into
# a stack frame that is gone: only the check for use after return sees it
# (AddressSanitizer leaves it off by default), and a Release build crashes
# on it. Options of the caller's own come after the suite's and win.
export ASAN_OPTIONS="detect_leaks=0:strict_string_checks=0:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Sounds play through GStreamer's real pipeline into a sink that needs no
# sound server: a test machine has none, and the pulse sink warns that it
# cannot connect.
export QT_GSTREAMER_PLAYBIN_AUDIOSINK="${QT_GSTREAMER_PLAYBIN_AUDIOSINK:-fakesink}"
unset SESSION_MANAGER

if [ "$use_xvfb" -eq 1 ]; then
    displayfile="$root/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -listen local \
        3>"$displayfile" >"$root/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Up to a minute, as for the test Prosody: a machine busy with other
    # builds can hold a starting server that long; one that died ends the
    # wait at once.
    i=0
    while [ ! -s "$displayfile" ]; do
        i=$((i + 1))
        if [ "$i" -gt 600 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "isolate: Xvfb did not start" >&2
            cat "$root/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(cat "$displayfile")"
    export QT_QPA_PLATFORM=xcb
fi

"$@"
