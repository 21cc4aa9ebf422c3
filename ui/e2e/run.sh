#!/bin/sh
# run.sh [node]: runs the browser tests in this folder; exit code 77 (skipped)
# when Debian's chromium is missing.
if [ ! -x /usr/bin/chromium ]; then
  echo "chromium is missing: run scripts/install-deps" >&2
  exit 77
fi
exec "${1:-node}" --test "$(dirname "$0")/"
