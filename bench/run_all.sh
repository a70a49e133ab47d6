#!/usr/bin/env bash
# Runs every benchmark script and program and prints their figures.
set -euo pipefail
cd "$(dirname "$0")"
bash health_load.sh 10
bash upload_memory.sh 1024
bash extraction_bench.sh "$(cd .. && pwd)/build-release" 3
bash office_bench.sh "$(cd .. && pwd)/build-release" 10
bash catalog_scan.sh "$(cd .. && pwd)/build-release"
bash catalog_blocks.sh "$(cd .. && pwd)/build-release"
bash token_conformance.sh "$(cd .. && pwd)/build-release"
bash survey_rows.sh "$(cd .. && pwd)/build-release" 5
bash repair_bench.sh "$(cd .. && pwd)/build-release" 3
bash transport_bench.sh "$(cd .. && pwd)/build-release" 200
bash introduction.sh "$(cd .. && pwd)/build-release"
bash roles.sh "$(cd .. && pwd)/build-release" 3
bash ledger_bench.sh "$(cd .. && pwd)/build-release" 100
bash calc_view.sh "$(cd .. && pwd)/build-release" 5
bash registry.sh "$(cd .. && pwd)/build-release" 3
bash writing.sh "$(cd .. && pwd)/build-release" 5
bash statistics.sh "$(cd .. && pwd)/build-release" 3
bash retrieval.sh "$(cd .. && pwd)/build-release" 3 1000000
bash context.sh "$(cd .. && pwd)/build-release" 1000 3
bash method_profiles.sh "$(cd .. && pwd)/build-release" 3
