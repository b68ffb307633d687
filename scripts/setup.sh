#!/usr/bin/env bash
# Installs everything Vantor2 needs on Debian 12 and fetches the JUCE 8 source tree.
# Idempotent: on a machine that already has everything it returns in seconds.
# Prints the JUCE source folder as its last line of output (on stdout).
set -euo pipefail

cache_dir="${VANTOR2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantor2}"
juce_dir="$cache_dir/juce"

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev
  libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libxcomposite-dev libfreetype-dev libfontconfig-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libeigen3-dev nlohmann-json3-dev libsodium-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -qq >&2
  updated=1
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# JUCE 8 comes as the source package of Debian 13; its binaries need a newer C library than
# Debian 12 has, so only the source is fetched and built as part of this project.
if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
  src_list=/etc/apt/sources.list.d/vantor2-trixie-src.sources
  if [ ! -f "$src_list" ]; then
    # Take the mirror this machine already uses for Debian packages.
    mirror=$(grep -h -E '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
      mirror=$(grep -h -E '^\s*deb\s' /etc/apt/sources.list | grep -v -- '-security' | awk '{for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' | head -n 1 || true)
    fi
    [ -n "$mirror" ] || { echo "No Debian mirror found in the apt sources." >&2; exit 1; }
    printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$mirror" \
      | as_root tee "$src_list" >/dev/null
    updated=0
  fi
  [ "$updated" -eq 1 ] || as_root apt-get update -qq >&2
  tmp=$(mktemp -d)
  ( cd "$tmp" && apt-get source -qq --download-only juce >&2 && dpkg-source -x --no-check ./juce_*.dsc juce >&2 )
  mkdir -p "$cache_dir"
  rm -rf "$juce_dir"
  mv "$tmp/juce" "$juce_dir"
  rm -rf "$tmp"
fi

version=$(grep -m1 -oE "project\(JUCE VERSION [0-9]+\.[0-9]+\.[0-9]+" "$juce_dir/CMakeLists.txt" | awk "{print \$3}")
major=${version%%.*}
if [ -z "$version" ] || [ "$major" -lt 8 ]; then
  echo "JUCE 8.0 or later is needed; found '${version:-nothing}' in $juce_dir." >&2
  exit 1
fi
echo "$juce_dir"
