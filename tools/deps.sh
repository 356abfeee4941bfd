#!/usr/bin/env bash
# Installs the Debian packages a profile needs, when any is missing.
#   tools/deps.sh build   compiler and CMake
#   tools/deps.sh win32   and the MinGW-w64 cross compiler for dirplot.exe
#   tools/deps.sh package both builds and CPack's .deb tools (tools/package.sh)
#   tools/deps.sh test    everything the test suites use
#   tools/deps.sh bench   what bench/run.sh uses, its --fs and --win32 modes too
set -euo pipefail

profile=${1:-test}
packages=(g++ cmake make)
if [ "$profile" = test ]; then
  packages+=(libgtest-dev)
  # The sanitizer build and the fuzz targets: clang with its runtimes.
  packages+=(clang libclang-rt-14-dev)
fi
# The Win32 build, and Wine (32-bit) with the tools its suite inspects it with.
if [ "$profile" = win32 ] || [ "$profile" = package ] || [ "$profile" = test ] || [ "$profile" = bench ]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
fi
if [ "$profile" = test ] || [ "$profile" = bench ]; then
  packages+=(wine wine32:i386 file)
fi
# Packages: dpkg-shlibdeps (dpkg-dev, file) for the .deb's Depends; the tests
# check the packages (unzip) and render the manual page (groff, mandoc).
if [ "$profile" = package ] || [ "$profile" = test ]; then
  packages+=(dpkg-dev file gzip)
fi
if [ "$profile" = test ]; then
  packages+=(unzip groff-base mandoc)
  # Wine decodes file names through the host's locale: the Wine suite's
  # code page cases run in de_DE.UTF-8 (ANSI code page 1252, OEM 850).
  packages+=(locales)
fi
# The benchmark (its quick mode is part of the tests).
if [ "$profile" = test ] || [ "$profile" = bench ]; then
  packages+=(gcc hyperfine strace time)
fi
# The benchmark's other file systems (--fs): made on a loop image, or (sshfs)
# served by a private sshd on 127.0.0.1.
if [ "$profile" = bench ]; then
  packages+=(xfsprogs btrfs-progs sshfs openssh-server)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  # wine32 is an i386 package: the architecture must be known before the update.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The locale the Wine suite needs, generated the Debian way when missing.
if [ "$profile" = test ]; then
  locales=$(locale -a 2>/dev/null || true)
  if ! grep -qix 'de_DE\.utf-\?8' <<<"$locales"; then
    echo "generating the locale de_DE.UTF-8" >&2
    $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >&2
  fi
fi
