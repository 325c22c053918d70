#!/usr/bin/env bash
# Installs what is missing, builds, and starts the QuilloTool edition.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
bash scripts/build.sh
if [ ! -x ./build/bin/quilloTool ]; then
  echo "Build finished. The quilloTool start program is not built yet, so there is nothing to start."
  exit 0
fi
exec ./build/bin/quilloTool
