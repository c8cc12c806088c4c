#!/bin/sh
# The Debian package's test: builds the package with scripts/package (unless
# DALVO_DEB names one already built), then checks it unpacked into a scratch
# root (package.test.mjs). Uses the page tests' helpers and node modules.
set -eu
if [ -n "${DALVO_DEB:-}" ]; then
  DALVO_DEB=$(realpath "$DALVO_DEB")
fi
cd "$(dirname "$0")"
if [ ! -d ../e2e/node_modules ]; then
  (cd ../e2e && npm ci --no-audit --no-fund)
fi
if [ -z "${DALVO_DEB:-}" ]; then
  DALVO_DEB=$(bash ../../scripts/package)
fi
export DALVO_DEB
exec node --test --test-timeout=120000 ./package.test.mjs
