# Shared by scripts/run and scripts/test: install what is missing, then
# configure and build in Release under build/.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"

# Debian's qt6-charts-dev needs the CMake files of libqt6opengl6-dev without
# depending on it, so that one is named here too. scripts/check-packages
# fails the tests when the build finds a package that this list misses.
packages=(
  g++ cmake ninja-build fonts-liberation
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev nlohmann-json3-dev
  libcurl4-openssl-dev victoria-metrics libpq-dev postgresql-15 libmicrohttpd-dev pkg-config
  direwolf python3
  chromium chromium-driver python3-selenium libjs-dygraphs
  dpkg-dev file lintian desktop-file-utils appstream man-db systemd
)
# Only for the fuzz run: clang with its sanitizer runtimes.
fuzz_packages=(clang libclang-rt-dev)

# Installs the packages named as arguments (default: the build's own list)
# that dpkg does not show as installed.
ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${packages[@]}")
  local missing=()
  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# Configures build/ once, in Release with Ninja.
configure() {
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
}

build() {
  configure
  cmake --build "$build_dir" -j2 "$@"
}
