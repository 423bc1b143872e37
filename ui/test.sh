#!/usr/bin/env bash
# Runs the page's tests: the pure rules under node's test runner, then the whole
# page in chromium against a fake program.
#   ui/test.sh [dist-dir]
# dist-dir is the built page (the build tree's ui/dist); without it the page is
# built into ui/.out/dist first.
set -euo pipefail
cd "$(dirname "$0")"
ui=$(pwd)

./install-modules.sh

TZ=UTC node --test tests/unit/

dist=${1:-}
if [ -z "$dist" ]; then
  dist=$ui/.out/dist
  cmake -DSRC_DIR="$ui" -DOUT_DIR="$dist" -P "$ui/build.cmake"
fi
if [ -d tests/e2e ]; then
  QH_UI_DIST=$(cd "$dist" && pwd)
  export QH_UI_DIST
  export QH_UI_SHOTS=${QH_UI_SHOTS:-$(dirname "$QH_UI_DIST")/screenshots}
  export QH_CHROMIUM=${QH_CHROMIUM:-$(command -v chromium)}
  node --test --test-concurrency=1 tests/e2e/
fi
