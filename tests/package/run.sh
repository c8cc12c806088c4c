#!/bin/sh
# The Debian package's test: builds the package with scripts/package (unless
# DALVO_DEB names one already built), then checks it unpacked into a scratch
# root (package.test.mjs). Uses the page tests' helpers and node modules.
set -eu
cd "$(dirname "$0")"
if [ ! -d ../e2e/node_modules ]; then
  (cd ../e2e && npm ci --no-audit --no-fund)
fi
if [ -z "${DALVO_DEB:-}" ]; then
  DALVO_DEB=$(bash ../../scripts/package | tail -n 1)
fi
export DALVO_DEB
exec node --test --test-timeout=120000 ./package.test.mjs
