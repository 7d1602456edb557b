#!/usr/bin/env bash
# The Debian package as a user gets it, unpacked into a temporary root
# instead of installed on this machine: its orbis-cli tells its version, runs
# installed with the user's files under a temporary HOME, and reads the
# package's own emulator over a pseudo-terminal.
#   tests/packaging/unpacked_package.sh PACKAGE.deb
set -euo pipefail
deb="$1"
version="$(dpkg-deb -f "$deb" Version)"
root="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "unpacked package: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
cli="$root/usr/bin/orbis-cli"
export HOME="$root/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DOCUMENTS_DIR

# Built with Debian's hardening flags: relocations bound at start and read-only,
# the stack protector and fortified libc calls in the programs. (grep -c reads
# to the end: grep -q would stop early and fail readelf with a broken pipe.)
for program in orbis-config orbis-cli orbis-sim; do
  elf="$root/usr/bin/$program"
  readelf -d "$elf" | grep -c 'FLAGS.*\bNOW\b' >/dev/null || fail "$program is not linked with -z now"
  readelf -lW "$elf" | grep -c 'GNU_RELRO' >/dev/null || fail "$program has no read-only relocations"
  readelf -sW --dyn-syms "$elf" | grep -c '__stack_chk_fail' >/dev/null || fail "$program has no stack protector"
done
readelf -sW --dyn-syms "$cli" | grep -c '__[a-z]*_chk@' >/dev/null || fail "orbis-cli calls no fortified libc function"

# The licence of what the package carries and the notices naming it with its version.
doc="$root/usr/share/doc/orbis-config"
grep -q '^License: ' "$doc/copyright" || fail "no licence in $doc/copyright"
grep -q "^orbis-config $version " "$doc/NOTICES" || fail "$doc/NOTICES does not name orbis-config $version"
grep -q 'Qt 6\.[0-9]' "$doc/NOTICES" || fail "$doc/NOTICES names no Qt version"

[ "$("$cli" --version)" = "orbis-cli $version" ] || fail "orbis-cli --version: $("$cli" --version)"
[ "$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/orbis-config" --version)" = "orbis-config $version" ] ||
  fail "orbis-config --version"
# Without any display the usage still prints (the platform plugin is never loaded).
help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/orbis-config" --help 2>&1)" ||
  fail "orbis-config --help without a display: $help"
case "$help" in "orbis-config [FILE.rtc] [--version] [--help]"*) ;; *) fail "orbis-config --help printed: $help" ;; esac

expected="mode: installed
settings: $HOME/.config/orbis-config/settings.ini
data: $HOME/Documents/orbis-config/Data
backups: $HOME/Documents/orbis-config/Data/backups
typical: $root/usr/share/orbis-config/configs
typical: $root/usr/bin/configs"
actual="$("$cli" paths)"
[ "$actual" = "$expected" ] || fail "orbis-cli paths gave
$actual"

memory="$root/usr/share/orbis-config/configs/orb26.rtc"
"$root/usr/bin/orbis-sim" --preset orb26 --unpaced --memory "$memory" --link "$root/meter" >"$root/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$root/meter" ] && break; sleep 0.1; done
[ -e "$root/meter" ] || fail "orbis-sim did not start: $(cat "$root/sim.out")"
"$cli" --port "$root/meter" read "$root/read.rtc" >/dev/null || fail "orbis-cli read failed"
cmp -s "$root/read.rtc" "$memory" || fail "the configuration read differs from the emulator's memory"
[ -z "$(ls -A "$root/usr/bin" | grep -v '^orbis-')" ] || fail "files written beside the executables: $(ls "$root/usr/bin")"
echo "unpacked package: --version, paths and read against the emulator: ok"
