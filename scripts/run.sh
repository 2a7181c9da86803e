#!/usr/bin/env bash
# Sets up the machine, builds QM Agent and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/configure.sh
configure_main_build
cmake --build build -j "$(nproc)" --target qm-agent
exec build/qm-agent "$@"
