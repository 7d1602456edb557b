#!/usr/bin/env bash
# The Windows build under wine against the meter emulator, through wine's COM
# port mapping (dosdevices/com5 -> the emulator's pseudo-terminal, registered
# under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM as a port driver would):
#   - the portable zip: orbis-cli.exe --version, paths, in a console of its own
#     (Cyrillic read back from its rows, a progress line wider than it), read (a Cyrillic file
#     name) byte-exact, write, diff (a Cyrillic line on the console), report,
#     a missed reply and a late one (the latter on COM12), a meter that never
#     answers, reads from a meter paced at the line's speed (whole frames,
#     slow ones, cut ones), and the Win32 port's own check (portcheck.cpp);
#   - orbis-config.exe under Xvfb: the main window shown (its start-up time
#     printed), a comparison with the meter (a read) driven by keys;
#   - the installer: into folders with other files refused, into new and empty
#     ones taken and removed again; silently into Program Files, the installed
#     programs in installed mode; over an earlier install; the uninstall, which
#     leaves the users' files;
#   - the licence texts and the notices in the zip and the installed folder.
# Everything in a temporary wine prefix. Run by scripts/windows --smoke:
#   ORBIS_WIN_ZIP=... ORBIS_WIN_SETUP=... ORBIS_SIM=... ORBIS_WIN_PORTCHECK=... tests/windows/wine_smoke.sh
# ORBIS_WIN_SCREENSHOT=FILE keeps a picture of the window after a read.
set -euo pipefail
zip="${ORBIS_WIN_ZIP:?}"
setup="${ORBIS_WIN_SETUP:?}"
sim="${ORBIS_SIM:?}"
portcheck="${ORBIS_WIN_PORTCHECK:?}"
screenshot="${ORBIS_WIN_SCREENSHOT:-}"

work="$(mktemp -d)"
pids=()
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono, no Gecko, no menu entries in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
t0=$(date +%s%N)
ms() { echo $(( ($(date +%s%N) - t0) / 1000000 )); }
fail() { echo "wine smoke: $*" >&2; exit 1; }
# Every wine call without address-space randomisation (wine.sh says why).
wine() { "$(dirname "$0")/wine.sh" "$@"; }
ok() { echo "wine smoke: ok: $*"; }
# Windows programs end their lines with CR LF on the console.
run() { wine "$@" 2>"$work/stderr" | tr -d '\r'; }

# A display of our own for the window (and wine's desktop), whichever is free.
Xvfb -displayfd 5 -screen 0 1024x700x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# The server stays up between the calls below, which saves its start each time.
# It may take a closed pseudo-terminal for a hang-up of its own and dump its
# objects: that goes to a log.
mkdir -p "$WINEPREFIX"
wineserver -p 60 >"$work/wineserver.log" 2>&1 || true
wine wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
echo "wine smoke: prefix ready after $(ms) ms"
drive_c="$WINEPREFIX/drive_c"

# ---------------------------------------------------------------- the emulator on COM5
meter="$work/meter.rtc"
# Replies at once, or (paced=1) at the line's speed after 1 ms.
paced=0
start_sim() {
  # Gone first: the new process truncates it only once it runs, and until then
  # the last emulator's port would be read from it.
  rm -f "$work/sim.out"
  if [ "$paced" = 1 ]; then set -- --turnaround 1 "$@"; else set -- --unpaced "$@"; fi
  "$sim" --preset orb26 --memory "$meter" --log "$work/requests.log" "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  local pty=""
  for _ in $(seq 400); do
    pty="$(head -1 "$work/sim.out" 2>/dev/null || true)"
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -e "$pty" ] || fail "orbis-sim did not start: $(cat "$work/sim.out")"
  # COM12 too: from COM10 on a port opens only as \\.\COMn.
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com12"
}
stop_sim() { kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial4' /t REG_SZ /d COM5 /f >/dev/null 2>&1

# ---------------------------------------------------------------- the portable zip
unzip -q "$zip" -d "$drive_c"
name="$(basename "$zip" .zip)"
dir="$drive_c/$name"
cli="$dir/orbis-cli.exe"
version="${name#orbis-config-}"
version="${version%-win64}"
cp "$dir/configs/orb26.rtc" "$meter"

# The licence texts of what a package carries and the notices naming each part with its version.
check_notices() {
  local d="$1" f
  for f in LICENSE.txt NOTICES.txt licenses/LGPL-3.txt licenses/GPL-3.txt licenses/Qt-qtbase-copyright.txt \
           licenses/GCC-runtime.txt licenses/mingw-w64.txt; do
    [ -s "$d/$f" ] || fail "$2 has no $f"
  done
  grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$d/licenses/LGPL-3.txt" || fail "$2: LGPL-3.txt is no LGPL"
  grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$d/licenses/GCC-runtime.txt" || fail "$2: no GCC runtime exception"
  grep -q 'winpthreads' "$d/licenses/mingw-w64.txt" || fail "$2: no winpthreads licence"
  local n; n="$(tr -d '\r' <"$d/NOTICES.txt")"
  for f in "orbis-config $version " "Qt 6.4.2 " "GCC runtime [0-9]" "winpthreads [0-9]" "All rights reserved"; do
    echo "$n" | grep -q "$f" || fail "$2: NOTICES.txt names no $f"
  done
  for f in $(cd "$d" && ls -1 *.dll 2>/dev/null); do
    echo "$n" | grep -qi "${f%.dll}" || fail "$2: NOTICES.txt does not name $f"
  done
}
check_notices "$dir" "the zip"
ok "the zip carries the licence texts and the notices"

[ "$(run "$cli" --version)" = "orbis-cli $version" ] || fail "orbis-cli.exe --version: $(run "$cli" --version)"
[ "$(run "$dir/orbis-config.exe" --version)" = "orbis-config $version" ] || fail "orbis-config.exe --version"
ok "--version of both programs"
paths="$(run "$cli" paths)"
echo "$paths" | grep -qx "mode: portable" || fail "paths: $paths"
echo "$paths" | grep -qx "settings: C:\\\\$name\\\\settings.ini" || fail "paths: $paths"
ok "paths: portable, settings beside the program"

start_sim
mkdir -p "$drive_c/Данные"
out="$(run "$cli" --port COM5 read 'C:\Данные\копия.rtc')" || fail "read: $out $(cat "$work/stderr")"
cmp -s "$drive_c/Данные/копия.rtc" "$meter" || fail "the configuration read differs from the emulator's"
echo "$out" | grep -qx 'C:\\Данные\\копия.rtc' || fail "read printed: $out"
ok "read COM5 into C:\\Данные\\копия.rtc, byte-exact"

# System 2's scheme 7 -> 1 written, the change found on the meter, the
# meter read back and compared: equal, and byte-exact with its memory.
cp "$drive_c/Данные/копия.rtc" "$work/changed.rtc"
printf '\x01' | dd of="$work/changed.rtc" bs=1 seek=$((0x002)) conv=notrunc status=none
cp "$work/changed.rtc" "$drive_c/Данные/изменённая.rtc"
out="$(run "$cli" --port COM5 --yes write 'C:\Данные\изменённая.rtc')" || fail "write: $out $(cat "$work/stderr")"
echo "$out" | grep -q '^backup: C:\\' || fail "write printed: $out"
set +e
out="$(run "$cli" --port COM5 diff 'C:\Данные\копия.rtc' meter)"
status=$?
set -e
[ "$status" = 1 ] && echo "$out" | grep -q '^Система 2: схема ' || fail "diff with the meter after the write ($status): $out"
ok "write, then diff with the meter: $(echo "$out" | grep '^Система 2: схема ')"
run "$cli" --port COM5 read 'C:\Данные\после.rtc' >/dev/null || fail "read after write: $(cat "$work/stderr")"
set +e
out="$(run "$cli" --port COM5 diff 'C:\Данные\после.rtc' meter)"
status=$?
set -e
[ "$status" = 0 ] && [ "$out" = "Конфигурации совпадают" ] || fail "diff of the read-back file with the meter ($status): $out"
ok "read back, diff with the meter: \"$out\""
stop_sim
cmp -s "$meter" "$drive_c/Данные/после.rtc" || fail "the emulator's memory after the write differs from the read-back"
ok "the read-back is the emulator's memory byte for byte"
cp "$meter" "$work/changed.rtc"

# The report takes Windows' own platform plugin (no offscreen one is deployed).
run "$cli" report 'C:\Данные\после.rtc' 'C:\Данные\отчёт.pdf' >/dev/null || fail "report: $(cat "$work/stderr")"
[ "$(head -c 5 "$drive_c/Данные/отчёт.pdf")" = "%PDF-" ] || fail "the report is no PDF"
ok "report into C:\Данные\отчёт.pdf"

# In a console, not a pipe: Cyrillic shows as it is (the console's own rows read
# back), and the progress line, wider than a 40-column console, leaves nothing
# behind once the read is done: no escape sequence shown, no wrapped rest.
cp "$(dirname "$portcheck")/orbis-console-check.exe" "$dir/"
console() { wine "$dir/orbis-console-check.exe" "$@" 2>"$work/stderr" | tr -d '\r'; }
piped="$(run "$cli" show 'C:\Данные\после.rtc')"
shown="$(console 200 "$cli" show 'C:\Данные\после.rtc')" || fail "show in a console: $shown $(cat "$work/stderr")"
[ "$(echo "$shown" | head -1)" = "columns 200" ] || fail "the console check: $shown"
[ "$(echo "$shown" | sed -n 's/^|//p' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')" = "$piped" ] ||
  fail "show in a console differs from its output through a pipe: $(diff <(echo "$shown" | sed -n 's/^|//p') <(echo "$piped") | head)"
ok "Cyrillic in a console, read back from its rows: $(echo "$piped" | head -1)"
cp "$work/changed.rtc" "$meter"
start_sim
piped="$(run "$cli" --port COM5 read 'C:\Данные\трубка.rtc')" || fail "read for the console: $(cat "$work/stderr")"
shown="$(console 40 "$cli" --port COM5 read 'C:\Данные\консоль.rtc')" || fail "read in a console: $shown $(cat "$work/stderr")"
stop_sim
rows="$(echo "$shown" | sed -n 's/^|//p' | grep -v '^$' || true)"
[ "$rows" = "${piped//трубка/консоль}" ] || fail "a read in a 40-column console left: $shown"
ok "a read in a 40-column console shows its result and nothing of the progress line"

# Line faults: a missed reply and a late one are retried; a silent meter fails.
cp "$work/changed.rtc" "$meter"
for row in "COM5 --miss-first 1" "COM12 --late 400 --late-from 3 --late-every 1000"; do
  port="${row%% *}"
  fault="${row#* }"
  # shellcheck disable=SC2086
  start_sim $fault
  rm -f "$drive_c/Данные/копия.rtc"
  run "$cli" --port "$port" read 'C:\Данные\копия.rtc' >/dev/null || fail "read from $port with $fault: $(cat "$work/stderr")"
  stop_sim
  cmp -s "$drive_c/Данные/копия.rtc" "$meter" || fail "read from $port with $fault differs"
  ok "read from $port with $fault, byte-exact"
done
start_sim --silent
set +e
run "$cli" --port COM5 --nr 1 identify >/dev/null
status=$?
set -e
stop_sim
[ "$status" = 1 ] || fail "identify of a silent meter exited with $status"
grep -q '^Ошибка' "$work/stderr" || fail "no message for a silent meter: $(cat "$work/stderr")"
ok "a silent meter: exit 1, \"$(head -1 "$work/stderr")\""

# At the line's speed the rest of each frame is waited for in the driver:
# whole frames, frames whose bytes come 1 ms apart (slower than the line, as
# through a converter), and frames cut short, which fail the read.
paced=1
cp "$work/changed.rtc" "$meter"
for row in "57600" "57600 --byte-gap 1" "9600"; do
  baud="${row%% *}"
  fault="${row#"$baud"}"
  # shellcheck disable=SC2086
  start_sim $fault
  rm -f "$drive_c/Данные/копия.rtc"
  started=$(date +%s%N)
  run "$cli" --port COM5 --baud "$baud" read 'C:\Данные\копия.rtc' >/dev/null ||
    fail "paced read at $baud bit/s$fault: $(cat "$work/stderr")"
  took=$(( ($(date +%s%N) - started) / 1000000 ))
  stop_sim
  cmp -s "$drive_c/Данные/копия.rtc" "$meter" || fail "paced read at $baud bit/s$fault differs"
  ok "paced read at $baud bit/s$fault, byte-exact, $took ms with the program's start"
done
# The port itself: the rest of a begun frame comes back in one read (or a
# few, when the emulator pauses), as soon as it is in.
cp "$portcheck" "$dir/"
start_sim
out="$(run "$dir/$(basename "$portcheck")" COM5)" || fail "the port check: $out $(cat "$work/stderr")"
stop_sim
start_sim --truncate 40
out="$out
$(run "$dir/$(basename "$portcheck")" COM5 cut)" || fail "the port check of frames cut short: $out $(cat "$work/stderr")"
stop_sim
while IFS= read -r line; do ok "port check: ${line#ok: }"; done <<<"$out"
start_sim --truncate 40
set +e
run "$cli" --port COM5 --baud 57600 --nr 2 read 'C:\Данные\оборван.rtc' >/dev/null
status=$?
set -e
stop_sim
[ "$status" = 1 ] || fail "a read of frames cut short exited with $status"
grep -q '^Ошибка' "$work/stderr" || fail "no message for frames cut short: $(cat "$work/stderr")"
[ ! -e "$drive_c/Данные/оборван.rtc" ] || fail "a read of frames cut short left a file"
ok "frames cut short: exit 1, \"$(head -1 "$work/stderr")\""
paced=0

# ---------------------------------------------------------------- the window
cp "$work/changed.rtc" "$meter"
start_sim
printf '[Settings]\r\nPort=COM5\r\n' >"$dir/settings.ini"
: >"$work/requests.log"
started=$(date +%s%N)
wine "$dir/orbis-config.exe" >/dev/null 2>&1 &
pids+=($!)
window=""
for _ in $(seq 600); do
  window="$(xdotool search --name 'Конфигурирование приборов' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "the main window did not appear"
echo "wine smoke: orbis-config.exe showed its window $(( ($(date +%s%N) - started) / 1000000 )) ms after the start"
sleep 1
# Ctrl+Shift+D: compare with the meter, which reads it through the window's link.
: >"$work/requests.log"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+shift+d
differences=""
for _ in $(seq 200); do
  differences="$(xdotool search --name 'Сравнение' 2>/dev/null | head -1 || true)"
  [ -n "$differences" ] && break
  sleep 0.1
done
requests=$(wc -l <"$work/requests.log")
[ "$requests" -ge 32 ] || fail "the window's comparison asked the meter $requests times"
[ -n "$differences" ] || fail "no comparison window after Ctrl+Shift+D"
ok "the window read the meter on Ctrl+Shift+D ($requests requests) and showed the comparison"
if [ -n "$screenshot" ]; then
  # The window in a wine desktop of its own, which draws the caption and the
  # frame as Windows does: "Прочитать из прибора" clicked, then the picture.
  kill -TERM "${pids[-1]}" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -p 60 >>"$work/wineserver.log" 2>&1 || true
  wine explorer /desktop=orbis,870x510 "$dir/orbis-config.exe" >/dev/null 2>&1 &
  pids+=($!)
  desktop=""
  for _ in $(seq 200); do
    desktop="$(xdotool search --name 'orbis - Wine desktop' 2>/dev/null | head -1 || true)"
    [ -n "$desktop" ] && xdotool search --name 'Конфигурирование приборов' >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ -n "$desktop" ] || fail "no wine desktop for the screenshot"
  sleep 2
  xdotool mousemove --window "$desktop" 90 110 click 1
  sleep 4
  xdotool mousemove --window "$desktop" 860 500
  sleep 0.3
  import -window "$desktop" "$screenshot"
  echo "wine smoke: screenshot $screenshot"
fi
stop_sim

# ---------------------------------------------------------------- the installer
# The uninstaller runs from a copy of itself and returns at once: done when it is gone.
uninstall() {
  local folder="$1"
  wine "$folder/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall in $folder failed"
  for _ in $(seq 300); do [ -e "$folder/uninstall.exe" ] || break; sleep 0.1; done
  [ ! -e "$folder/uninstall.exe" ] || fail "the uninstaller in $folder did not finish"
  sleep 0.5
}
listing() { (cd "$1" && find . | sort && find . -type f -exec sha256sum {} + | sort); }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\orbis-config'
caption='Конфигурирование приборов ЗИР/ОРБИС-2X'
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"

# Folders a silent install is pointed at: refused when they hold anything but
# an earlier orbis-config, the files in them untouched; taken when new or empty.
mkdir -p "$drive_c/Tools/bin" "$drive_c/Tools/share/docs" "$drive_c/Пустая"
echo '@echo off' >"$drive_c/Tools/bin/myscript.bat"
echo 'notes' >"$drive_c/Tools/share/docs/notes.txt"
# A folder whose names only look like an install (no record of one) is refused too.
mkdir -p "$drive_c/Other/bin"
echo 'another program' >"$drive_c/Other/bin/orbis-config.exe"
echo 'its uninstaller' >"$drive_c/Other/uninstall.exe"
for row in "refused C:\\Tools Tools" "refused C:\\Other Other" "taken C:\\Пустая Пустая" "taken C:\\Новая Новая"; do
  read -r expect folder unix <<<"$row"
  before="$(listing "$drive_c/$unix" 2>/dev/null || true)"
  set +e
  wine "$setup" /S "/D=$folder" >/dev/null 2>&1
  status=$?
  set -e
  if [ "$expect" = refused ]; then
    [ "$status" != 0 ] || { fail "the install into $folder, which holds other files, exited with 0"; }
    after="$(listing "$drive_c/$unix")"
    [ "$before" = "$after" ] || fail "the refused install into $folder changed it: $after"
    ok "install into $folder refused (exit $status), its files untouched"
  else
    [ "$status" = 0 ] || fail "the install into $folder exited with $status"
    [ -f "$drive_c/$unix/bin/orbis-cli.exe" ] || fail "nothing installed into $folder"
    [ "$(run "$drive_c/$unix/bin/orbis-cli.exe" --version)" = "orbis-cli $version" ] || fail "orbis-cli.exe in $folder"
    uninstall "$drive_c/$unix"
    if [ "$unix" = Пустая ]; then
      [ -d "$drive_c/$unix" ] && [ -z "$(ls -A "$drive_c/$unix")" ] ||
        fail "the uninstall left in $folder (the user's empty folder): $(ls -A "$drive_c/$unix" 2>&1)"
      ok "install into the empty $folder, uninstalled: the folder stays, empty"
    else
      [ ! -e "$drive_c/$unix" ] || fail "the uninstall left the folder it made: $(find "$drive_c/$unix")"
      ok "install into the new $folder, uninstalled: the folder it made is gone"
    fi
  fi
done

# Over 4.33, installed before the record was kept: found by its uninstall
# entry, its files overwritten (its platform plugin here), the install goes on.
installed="$drive_c/Program Files/orbis-config"
mkdir -p "$installed/bin/platforms" "$installed/share/orbis-config/configs"
cp "$dir/orbis-config.exe" "$installed/bin/"
echo 'plugin of 4.33' >"$installed/bin/platforms/qwindows.dll"
echo 'uninstaller of 4.33' >"$installed/uninstall.exe"
wine reg add "$uninstall_key" /v InstallLocation /t REG_SZ /d 'C:\Program Files\orbis-config' /f >/dev/null 2>&1
wine "$setup" /S >/dev/null 2>&1 || fail "the silent install over 4.33 failed"
[ "$(head -c 2 "$installed/bin/platforms/qwindows.dll")" = MZ ] || fail "4.33's plugin stayed"
[ -f "$installed/bin/orbis-config.exe" ] && [ -f "$installed/share/orbis-config/configs/orb26.rtc" ] ||
  fail "the installer left: $(find "$installed" -maxdepth 3 | head)"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
[ -f "$start_menu/${caption//\//∕}.lnk" ] || fail "no Start-menu entry named as the window: $(ls "$start_menu")"
entry="$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')"
for value in "Publisher    REG_SZ    orbis-config developers" "DisplayVersion    REG_SZ    $version" \
             'HelpLink    REG_SZ    C:\Program Files\orbis-config\share\doc\orbis-config' \
             'InstallLocation    REG_SZ    C:\Program Files\orbis-config'; do
  echo "$entry" | grep -qF "    $value" || fail "the uninstall entry lacks $value: $entry"
done
size_kb=$(( $(echo "$entry" | sed -n 's/.*EstimatedSize    REG_DWORD    //p') ))
actual_kb=$(du -sk "$installed" | cut -f1)
[ "$size_kb" -gt $((actual_kb * 9 / 10)) ] && [ "$size_kb" -lt $((actual_kb * 11 / 10)) ] ||
  fail "the uninstall entry's size $size_kb KiB, installed $actual_kb KiB"
paths="$(run "$installed/bin/orbis-cli.exe" paths)"
echo "$paths" | grep -qx "mode: installed" || fail "installed paths: $paths"
echo "$paths" | grep -q '^settings: C:\\users\\.*\\AppData\\Local\\orbis-config\\settings.ini$' || fail "installed paths: $paths"
echo "$paths" | grep -qx 'typical: C:\\Program Files\\orbis-config\\share\\orbis-config\\configs' || fail "installed paths: $paths"
cp "$work/changed.rtc" "$meter"
start_sim
run "$installed/bin/orbis-cli.exe" --port COM5 read 'C:\installed.rtc' >/dev/null || fail "installed read: $(cat "$work/stderr")"
stop_sim
cmp -s "$drive_c/installed.rtc" "$meter" || fail "the installed program's read differs"
[ "$(run "$installed/bin/orbis-config.exe" --version)" = "orbis-config $version" ] || fail "installed orbis-config.exe --version"
[ -z "$(find "$installed/bin" -name 'settings.ini' -o -name Data)" ] || fail "the installed program wrote into Program Files"
check_notices "$installed/share/doc/orbis-config" "the installed folder"
ok "silent install over 4.33: Program Files, Start-menu entry \"${caption//\//∕}\", uninstall entry ($size_kb KiB); installed mode; read byte-exact"

# Over an earlier install: the earlier version's files (here a plugin the new
# one no longer has) are removed, the rest of the folder is left.
echo 'old plugin' >"$installed/bin/platforms/qold.dll"
printf 'F bin\\platforms\\qold.dll\r\n' >>"$installed/orbis-config.files"
echo 'mine' >"$installed/bin/mine.txt"
wine "$setup" /S >/dev/null 2>&1 || fail "the install over an earlier one failed"
[ ! -e "$installed/bin/platforms/qold.dll" ] || fail "the earlier version's plugin stayed after the upgrade"
[ "$(cat "$installed/bin/mine.txt" 2>/dev/null)" = mine ] || fail "the upgrade removed a file it had not installed"
[ "$(run "$installed/bin/orbis-cli.exe" --version)" = "orbis-cli $version" ] || fail "orbis-cli.exe after the upgrade"
ok "install over an earlier one: its files replaced, a file it had not installed left"

# The uninstall: every file it installed gone, the users' settings, data and own files stay.
appdata="$(find "$drive_c/users" -maxdepth 4 -type d -path '*/AppData/Local' | head -1)"
documents="$(find "$drive_c/users" -maxdepth 2 -mindepth 2 -type d -name Documents | head -1)"
mkdir -p "$appdata/orbis-config" "$documents/orbis-config/Data"
printf '[Settings]\r\nPort=COM5\r\n' >"$appdata/orbis-config/settings.ini"
cp "$meter" "$documents/orbis-config/Data/мой.rtc"
uninstall "$installed"
[ "$(cd "$installed" && find . | sort | tr '\n' ' ')" = ". ./bin ./bin/mine.txt " ] ||
  fail "the uninstall left: $(cd "$installed" && find . | sort | tr '\n' ' ')"
[ -f "$appdata/orbis-config/settings.ini" ] && cmp -s "$meter" "$documents/orbis-config/Data/мой.rtc" ||
  fail "the uninstall removed the user's settings or data"
[ ! -e "$start_menu/${caption//\//∕}.lnk" ] || fail "the Start-menu entry stayed"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry stayed"
ok "uninstall: its files, the Start-menu and uninstall entries gone; the user's files, settings and data stay"
echo "wine smoke: all passed in $(ms) ms"
