#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the service need.
# Idempotent: packages already present are not touched and apt is not
# consulted at all when nothing is missing.
set -euo pipefail

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libgmime-3.0-dev libglib2.0-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  libsqlite3-dev zlib1g-dev libexpat1-dev libpoppler-cpp-dev
  libicu-dev libssl-dev ca-certificates python3
  clang-format faketime ccache openssl
)

# Extra tools for benchmarks and for regenerating fixtures; `--extras` asks for them.
EXTRA_PACKAGES=(
  wrk pandoc poppler-utils qpdf python3-docx python3-openpyxl sqlite3
  python3-reportlab libreoffice-writer libreoffice-impress libreoffice-calc
  clang python3-pil python3-pandas nodejs npm
)

wanted=("${BUILD_PACKAGES[@]}")
if [[ "${1:-}" == "--extras" ]]; then
  wanted+=("${EXTRA_PACKAGES[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ "$(id -u)" != "0" ]]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
