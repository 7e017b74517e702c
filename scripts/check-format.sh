#!/bin/sh
# Checks that every tracked C++ file follows .clang-format, with the
# clang-format that Debian 12 ships (another version formats differently).
#
# usage: scripts/check-format.sh [--fix]
#   --fix: format the files in place instead of checking them
set -eu
cd "$(dirname "$0")/.."

CLANG_FORMAT=clang-format-14
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
    echo "check-format: $CLANG_FORMAT is missing; ./scripts/install-deps.sh test installs it" >&2
    exit 2
fi

case "${1:-}" in
    --fix) git ls-files -z '*.cpp' '*.h' | xargs -0 "$CLANG_FORMAT" --style=file -i; exit 0 ;;
    '') ;;
    *) sed -n '5,6s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

if ! git ls-files -z '*.cpp' '*.h' | xargs -0 "$CLANG_FORMAT" --style=file --dry-run --Werror; then
    echo "check-format: the files above differ from .clang-format; run ./scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: every C++ file follows .clang-format"
