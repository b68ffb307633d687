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
  xvfb xauth xdotool imagemagick
  python3-cairo fonts-bebas-neue fonts-roboto-unhinted
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# JUCE 8 comes as the source package of Debian 13; its binaries need a newer C library than
# Debian 12 has, so only the source is fetched and built as part of this project. The fetch uses
# an apt configuration of its own in a temporary folder (Debian 13's source list, its index and
# the download), so the machine's apt sources and lists stay as they were; it needs no root.
if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
  # Take the mirror this machine already uses for Debian packages.
  mirror=$(grep -h -E '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v -- '-security' | head -n 1 || true)
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(grep -h -E '^\s*deb\s' /etc/apt/sources.list | grep -v -- '-security' | awk '{for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' | head -n 1 || true)
  fi
  [ -n "$mirror" ] || { echo "No Debian mirror found in the apt sources." >&2; exit 1; }

  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/sources" "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/src"
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$mirror" \
    > "$tmp/sources/trixie-src.sources"
  # Run as root, apt downloads as its own unprivileged user, which must reach these folders.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chmod 755 "$tmp"
    chown _apt "$tmp/lists/partial" "$tmp/src"
  fi
  apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$tmp/sources"
               -o Dir::State::Lists="$tmp/lists" -o Dir::Cache="$tmp/cache")
  echo "Fetching the JUCE source package from Debian 13 (trixie)" >&2
  apt-get "${apt_private[@]}" update -qq >&2
  ( cd "$tmp/src" && apt-get "${apt_private[@]}" source -qq --download-only juce >&2 \
      && dpkg-source -x --no-check ./juce_*.dsc juce >&2 )
  mkdir -p "$cache_dir"
  rm -rf "$juce_dir"
  mv "$tmp/src/juce" "$juce_dir"
fi

# Earlier versions of this script left Debian 13's source list in the machine's apt sources;
# nothing needs it any more.
old_src_list=/etc/apt/sources.list.d/vantor2-trixie-src.sources
if [ -f "$old_src_list" ]; then
  echo "Removing $old_src_list (left by an earlier set-up)" >&2
  as_root rm -f "$old_src_list"
fi

version=$(grep -m1 -oE "project\(JUCE VERSION [0-9]+\.[0-9]+\.[0-9]+" "$juce_dir/CMakeLists.txt" | awk "{print \$3}")
major=${version%%.*}
if [ -z "$version" ] || [ "$major" -lt 8 ]; then
  echo "JUCE 8.0 or later is needed; found '${version:-nothing}' in $juce_dir." >&2
  exit 1
fi
echo "$juce_dir"
