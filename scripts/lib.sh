# Shared by scripts/run and scripts/test: package lists and the build.
# shellcheck shell=bash

TESSAVAR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6dbus6 libqt6network6
  libsqlite3-dev libsecret-1-dev libplist-utils
)

TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev
  dbus-daemon dbus-x11 gnome-keyring libsecret-tools
  python3 python3-aiosmtpd swaks msmtp openssl curl locales faketime sqlite3
  chromium chromium-driver python3-selenium wrk nginx
  clang libclang-rt-14-dev clang-format
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are missing; quiet when all are there.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Makes sure a locale (e.g. de_DE.UTF-8) is generated; used by the locale-name tests.
ensure_locale() {
  local name=$1 norm
  norm=$(echo "$name" | sed 's/UTF-8/utf8/')
  locale -a 2>/dev/null | grep -qx "$norm" && return 0
  as_root sed -i "s/^# *\($name UTF-8\)/\1/" /etc/locale.gen
  grep -q "^$name UTF-8" /etc/locale.gen || echo "$name UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
}

# configure_and_build BUILD_DIR BUILD_TYPE [extra cmake args...]
configure_and_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$TESSAVAR_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" --parallel "${TESSAVAR_JOBS:-$(nproc)}"
}
