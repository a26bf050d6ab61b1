#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when missing.
# Idempotent; runs as root (or through sudo when it is at hand).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n qt6-httpserver-dev
  libhidapi-dev libpng-dev zlib1g-dev nlohmann-json3-dev libmosquitto-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-liberation2 fonts-dejavu-core fonts-wine
)

# Only the test run needs these: the Windows cross-compiler, GoogleTest's sources to build for
# it, Wine to run the Windows test programs, the checker of the desktop entries, and what the
# package check needs to build, unpack and lint the Debian packages.
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix googletest wine64 desktop-file-utils)
  PACKAGES+=(dpkg-dev lintian file)
  PACKAGES+=(mosquitto mosquitto-clients openssl)  # the MQTT tests: a real broker, TLS certificates
  PACKAGES+=(xvfb openbox x11-utils xdotool imagemagick)  # the main window under a real window manager
  PACKAGES+=(chromium curl)  # the phone page's tests: a real browser, and a plain HTTP client
  PACKAGES+=(clang-format)  # the formatting check (.clang-format, scripts/check_format.sh)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "Нужны пакеты: ${missing[*]} (запустите от root)" >&2; exit 1
  fi
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
