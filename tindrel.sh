#!/usr/bin/env bash
# Installs what is missing, builds when needed, then runs tindrel++ with the arguments given.
# Everything but the program's own output goes to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

"$root/scripts/install-deps" >&2
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
ninja -C "$root/build" --quiet tindrel++ | { grep -v '^ninja: no work to do\.$' || true; } >&2
exec "$root/build/tindrel++" "$@"
