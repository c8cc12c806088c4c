#!/bin/sh
# The page's tests: helpers under node, then the real launcher (browser mode)
# driven through headless Chromium. Needs Debian's chromium and a built
# launcher (DALVO_LAUNCHER, default ../../build/dalvo-launcher) with the
# demo program, dalvo-demo, built beside it.
set -eu
cd "$(dirname "$0")"

if [ ! -x "${DALVO_CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "run.sh: chromium is missing (apt-get install -y chromium)" >&2
  exit 1
fi
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

# Every *.test.mjs here, one file at a time: each starts Chromium and
# launchers, and the machine is small.
exec node --test --test-concurrency=1 --test-timeout=240000 ./*.test.mjs
