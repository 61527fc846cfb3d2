# Shared by scripts/run and scripts/test: package lists and the build.
# shellcheck shell=bash

TESSAVAR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6dbus6 libqt6network6
  libsqlite3-dev libsecret-1-dev libgmime-3.0-dev libplist-utils
)

# What the program needs at run time besides the libraries: a secret store for the remote
# server's password (with the session bus and the command-line tool that the README's headless
# start uses), and the desktop's opener for Show Log; and the tools that the README's commands
# use: pkill to stop it, swaks and curl for the first scheduled message.
RUN_PACKAGES=(gnome-keyring dbus-daemon libsecret-tools xdg-utils procps swaks curl)

# What the tests use (real peers, the secret store, the browser, a private display). The tools of
# the format check, the fuzz run and the benchmarks are installed by the scripts that use them.
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev
  dbus-daemon gnome-keyring libsecret-tools
  python3 python3-aiosmtpd swaks msmtp openssl curl locales
  chromium chromium-driver python3-selenium
  xvfb xauth x11-utils
)

# Locales the locale-name tests switch to.
TEST_LOCALES=(de_DE.UTF-8 fr_FR.UTF-8)

can_be_root() {
  [ "$(id -u)" = 0 ] || command -v sudo >/dev/null 2>&1
}

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

locale_present() {
  local norm
  norm=$(echo "$1" | sed 's/UTF-8/utf8/')
  locale -a 2>/dev/null | grep -qx "$norm"
}

# ensure_system PACKAGE... [--locales LOCALE...]
# Installs the named Debian packages that are missing and generates the named locales; quiet when
# all are there. Without root and without sudo it says what to install as root, and stops.
ensure_system() {
  local packages=() locales=() missing=() absent=() item in_locales=0
  for item in "$@"; do
    if [ "$item" = --locales ]; then in_locales=1
    elif [ $in_locales = 1 ]; then locales+=("$item")
    else packages+=("$item"); fi
  done
  mapfile -t missing < <(missing_packages "${packages[@]}")
  for item in "${locales[@]}"; do locale_present "$item" || absent+=("$item"); done
  [ ${#missing[@]} -eq 0 ] && [ ${#absent[@]} -eq 0 ] && return 0

  if ! can_be_root; then
    echo "This needs software that is not installed, and it is not run as root and sudo is missing." >&2
    echo "As root, run:" >&2
    if [ ${#missing[@]} -gt 0 ]; then
      echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}" >&2
    fi
    for item in "${absent[@]}"; do
      echo "  echo '$item UTF-8' >>/etc/locale.gen" >&2
    done
    if [ ${#absent[@]} -gt 0 ]; then
      echo "  locale-gen" >&2
    fi
    echo "then run this again." >&2
    exit 1
  fi

  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  for item in "${absent[@]}"; do
    as_root sed -i "s/^# *\($item UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$item UTF-8" /etc/locale.gen || echo "$item UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  done
  if [ ${#absent[@]} -gt 0 ]; then
    as_root locale-gen >/dev/null
  fi
}

# Installs the named Debian packages that are missing (see ensure_system).
ensure_packages() {
  ensure_system "$@"
}

# configure_and_build BUILD_DIR BUILD_TYPE [extra cmake args...]
configure_and_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$TESSAVAR_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" --parallel "${TESSAVAR_JOBS:-$(nproc)}"
}
