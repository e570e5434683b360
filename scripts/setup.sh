#!/usr/bin/env bash
# Installs every Debian package the project, its tests and benchmarks need.
# Idempotent; run as root (or with sudo) on a fresh machine.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  # the Windows flavour: cross compilers, and wine to run its tests
  mingw-w64 wine wine64
  # libraries linked into the product
  libssl-dev libpcre2-dev libpugixml-dev nlohmann-json3-dev
  libcpp-httplib-dev libcli11-dev libcurl4-openssl-dev librelp-dev zlib1g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  rsyslog rsyslog-openssl rsyslog-elasticsearch rsyslog-relp openssl libevtx-utils python3-evtx
  curl iproute2 hyperfine time procps
  # the web console in a real browser
  chromium chromium-driver python3-selenium
  # a real scraper of the metrics endpoint, and promtool to check the exposition
  prometheus
  # profiling: perf record -g on the benchmarks, instruction counts with callgrind
  linux-perf valgrind
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The Windows flavour cross-builds its libraries from Debian's source packages
# (scripts/windows-deps.sh): a deb-src entry for the archive and the release
# suite this machine already installs from, read from its own apt sources.
deb_src_file=/etc/apt/sources.list.d/zor-deb-src.sources
if [ ! -e "$deb_src_file" ]; then
  entry=$(bash "$(dirname "$0")/deb-src-entry.sh")
  printf '%s\n' "$entry" | $SUDO tee "$deb_src_file" >/dev/null
fi
# Source indexes not fetched yet (the entry is new, or an update failed).
need_update=0
apt-get indextargets --format '$(CREATED_BY)' | grep -qx Sources || need_update=1
# Wait for another apt run to finish rather than fail on its lock.
apt=(apt-get -o DPkg::Lock::Timeout=900)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})) || ((need_update)); then
  $SUDO "${apt[@]}" update -qq
fi
if ((${#missing[@]})); then
  $SUDO "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
