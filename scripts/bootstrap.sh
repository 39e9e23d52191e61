#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
# Idempotent: does nothing (and never touches the package index) when all are present.
#   scripts/bootstrap.sh        what `make build` and `make test` need
#   scripts/bootstrap.sh fuzz   that, plus clang and its libFuzzer runtime (`make fuzz`)
#   scripts/bootstrap.sh bench  that, plus scikit-learn for the semantic benchmark's baseline
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache g++ pkg-config make git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
  libsqlite3-dev libxml2-dev libicu-dev libpcre2-dev zlib1g-dev
  libeigen3-dev libxlsxwriter-dev libcairo2-dev libpango1.0-dev fonts-liberation fonts-dejavu-core
  libsodium-dev libzip-dev
  # the account credential in the desktop's secret store (optional at build time)
  libsecret-1-dev
  curl ca-certificates
  # xmllint: the export tests validate sitemaps against the protocol schema
  libxml2-utils
  # the embedding tests write their tiny stand-in model with Debian's onnx
  python3-onnx
  # the report tests check PDF files (qpdf) and read their text and pages (pdftotext, pdftoppm)
  qpdf poppler-utils
  chromium
  # the native window (optional at build time) and its tests under a virtual X server
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  # the package test: dependencies from the linked libraries, then lintian over the package
  dpkg-dev lintian
)
# The dashboard tests run Node; a machine that already has node and npm from
# elsewhere keeps them.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

# The fuzz targets: clang, the libFuzzer and sanitizer runtimes, llvm-symbolizer
# for readable crash reports.
FUZZ_PACKAGES=(clang libclang-rt-dev llvm)
# The semantic benchmark's baseline: scikit-learn's exact t-SNE.
BENCH_PACKAGES=(python3-sklearn)
for profile in "$@"; do
  case "$profile" in
    fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    *)
      echo "bootstrap: unknown profile '$profile' (known: fuzz, bench)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}" >&2
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
