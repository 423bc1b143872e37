#!/usr/bin/env bash
# Installs the page tests' node modules (playwright-core) into ui/node_modules
# from package-lock.json, only when they are missing or older than the lock file.
# ui/test.sh and the program's integration test both need them.
set -euo pipefail
cd "$(dirname "$0")"
if [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ]; then
  exit 0
fi
if ! npm ci --no-audit --no-fund --loglevel=error; then
  echo "ui/install-modules.sh: npm ci from ui/package-lock.json failed, so playwright-core is missing" >&2
  exit 1
fi
