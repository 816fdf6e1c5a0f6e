#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lumidra
# need, and only those that are missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config make
    qt6-base-dev qt6-svg-dev qt6-translations-l10n libgl-dev fonts-dejavu-core fonts-liberation2
    # Qt Charts' CMake package needs Qt OpenGL's, which it does not pull in.
    qt6-charts-dev libqt6opengl6-dev
    libcurl4-openssl-dev ca-certificates libssl-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
    clang libclang-rt-14-dev
    libcap-dev libcap2-bin libldns-dev libgnutls28-dev libnghttp2-dev
    # The history of runs.
    libsqlite3-dev
    # The signed list of encrypted resolvers: its signature checked with
    # libsodium, and signed at test time by minisign.
    libsodium-dev minisign
    # The daily run's units are checked with systemd-analyze; a private
    # session bus stands in for the user's in the settings dialog's test.
    systemd
    # Real DNS servers for the tests, run only inside the tests' own network
    # namespaces; nsd serves the DNSSEC tests' zone, signed at test time by
    # ldnsutils' tools; dnsdist serves DNSCrypt with keys it makes at test time.
    dnsmasq-base unbound nsd ldnsutils dnsdist
    # A real NetworkManager and system bus for the apply tests, started only
    # inside the tests' own network and mount namespaces.
    network-manager dbus
    iproute2 util-linux fping
    # Holds up NetworkManager's saves in the apply tests, as a slow answer would.
    strace
    # DNS over TLS and HTTPS peer for the benchmarks.
    knot-dnsutils
    dpkg-dev lintian
    xvfb xauth xdotool xclip x11-utils imagemagick
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
