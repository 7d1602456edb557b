#!/bin/bash
# The tests inside the guest of scripts/drivers, run as its first process on
# the host's root (read-only, a tmpfs on top). /run/xchg is shared with the
# host: each check adds a line to results; request.N asks the host to pull
# the adapter out or plug it in again (answer.N when done); finished holds
# the exit status. Meters: ORB-26-1 emulators with serial numbers 2645
# behind the adapter /dev/ttyUSB0 (serial number ORB35A01), 2646 behind the
# 16550 /dev/ttyS1, and 2647 behind a second adapter (ORB35F01) that stops
# answering at the read of block 7. /dev/ttyS2 has no UART behind it.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/user0 HOME=/root
x=/run/xchg
cli="$ORBIS_BUILD/bin/orbis-cli"
failures=0

finish() {
  echo "$1" >"$x/finished"
  sync
  echo o >/proc/sysrq-trigger
  sleep 30
}
trap 'finish 1' ERR

mkdir -p /dev/pts /dev/shm "$XDG_RUNTIME_DIR" /root
mount -t devpts devpts /dev/pts
mount -t tmpfs shm /dev/shm
chmod 700 "$XDG_RUNTIME_DIR"
trap - ERR

# Debian's udev of the host's libudev: the device nodes' owners and modes,
# and the ID_* properties Qt's port list reads.
u=/run/udevpkg
cp -a "$u/lib/udev/." /usr/lib/udev/
cp -a "$u/lib/systemd/systemd-udevd" /usr/lib/systemd/ 2>/dev/null || cp -a "$u/lib/systemd/." /usr/lib/systemd/
cp -a "$u/bin/." /usr/bin/
mkdir -p /etc/udev
cp -a "$u/etc/udev/." /etc/udev/
[ -d "$u/usr/lib/udev" ] && cp -a "$u/usr/lib/udev/." /usr/lib/udev/
/usr/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60

result() {  # result STATUS NAME [DETAIL]
  if [ "$1" = 0 ]; then
    echo "ok   $2" >>"$x/results"
  else
    failures=$((failures + 1))
    echo "FAIL $2${3:+: $3}" >>"$x/results"
  fi
  echo "drivers: $2 -> $1 ${3:-}" >/dev/console
}

# run OUT ARGS...: orbis-cli with ARGS, its words in OUT, its exit status in $rc.
run() {
  local out="$1"
  shift
  "$cli" "$@" >"$out" 2>&1
  rc=$?
}

has() { grep -qF -- "$2" "$1"; }
oneline() { tr '\n' ' ' <"$1" | cut -c1-400; }

wait_node() {  # wait_node PATH present|absent
  for _ in $(seq 300); do
    if [ "$2" = present ]; then [ -c "$1" ] && return 0; else [ -e "$1" ] || return 0; fi
    sleep 0.05
  done
  return 1
}

request_n=0
ask_host() {
  request_n=$((request_n + 1))
  echo "$1" >"$x/request.$request_n.tmp"
  mv "$x/request.$request_n.tmp" "$x/request.$request_n"
  for _ in $(seq 600); do
    [ -f "$x/answer.$request_n" ] && return 0
    sleep 0.01
  done
  return 1
}

plug_in() {
  ask_host plug && wait_node /dev/ttyUSB0 present && udevadm settle --timeout=30
}

usb=/dev/ttyUSB0
fault=$(ls /dev/serial/by-id/*ORB35F01* 2>/dev/null | head -n 1)
t=/tmp/drivers
mkdir -p "$t"

# --- the port list as the settings dialog shows it --------------------------------
portlist="$ORBIS_BUILD/tests/drivers/orbis-drivers-portlist"
"$portlist" >"$t/ports" 2>"$t/ports.err"
"$portlist" --reported >"$t/reported" 2>>"$t/ports.err"
# QEMU's FT232 names itself "QEMU USB SERIAL" made by "QEMU"; the serial
# number is the one given to the adapter. The maker is left out of the
# text where the description names it already.
line="$(grep -F '/dev/ttyUSB0|' "$t/reported")"
[ "$line" = "/dev/ttyUSB0|QEMU USB SERIAL|QEMU|ORB35A01" ]
result $? "Qt reports ttyUSB0's description, maker and serial number from udev" "got '$line'"
line="$(grep -F '/dev/ttyUSB0' "$t/ports")"
[ "$line" = "/dev/ttyUSB0 — QEMU USB SERIAL, ORB35A01" ]
result $? "port list: the text of ttyUSB0" "got '$line'"
! grep -qF '/dev/ttyS2' "$t/ports" && ! grep -qF '/dev/ttyS3' "$t/ports"
result $? "port list: ttyS2 and ttyS3, which have no UART, are not listed" "$(oneline "$t/ports")"
st="$(stat -c '%U:%G %a' "$usb")"
[ "$st" = "root:dialout 660" ]
result $? "ttyUSB0 is root:dialout 0660" "$st"

# --- identify, read, write and diff --written, byte-exact -------------------------
# Each write sets the bus address (0x172) to a value of its own and reads
# the meter back: the copy must be the written file, byte for byte.
address=40
for port in usb s1; do
  dev=$usb
  [ "$port" = s1 ] && dev=/dev/ttyS1
  expected="$x/$port-start.rtc"
  for baud in 9600 57600; do
    name="${dev#/dev/} $baud"
    run "$t/id" --port "$dev" --baud "$baud" identify
    [ "$rc" = 0 ] && has "$t/id" "type: ORB-26" && has "$t/id" "model: ORB26-1"
    result $? "$name identify" "exit $rc: $(oneline "$t/id")"
    rm -f "$t/read.rtc"
    run "$t/read" --port "$dev" --baud "$baud" read "$t/read.rtc"
    [ "$rc" = 0 ] && cmp -s "$t/read.rtc" "$expected"
    result $? "$name read, byte-exact" "exit $rc: $(oneline "$t/read")"
    address=$((address + 1))
    cp "$expected" "$t/write.rtc"
    printf "\\x$(printf %02x "$address")" | dd of="$t/write.rtc" bs=1 seek=$((0x172)) conv=notrunc status=none
    run "$t/write" --yes --port "$dev" --baud "$baud" write "$t/write.rtc"
    [ "$rc" = 0 ]
    result $? "$name write" "exit $rc: $(oneline "$t/write")"
    run "$t/diff" --port "$dev" --baud "$baud" diff --written "$t/write.rtc" meter
    [ "$rc" = 0 ]
    result $? "$name diff --written after the write" "exit $rc: $(oneline "$t/diff")"
    rm -f "$t/back.rtc"
    run "$t/back" --port "$dev" --baud "$baud" read "$t/back.rtc"
    [ "$rc" = 0 ] && cmp -s "$t/back.rtc" "$t/write.rtc"
    result $? "$name read after the write, byte-exact" "exit $rc: $(oneline "$t/back")"
    cp "$t/write.rtc" "$t/$port.now"
    expected="$t/$port.now"
  done
done

# --- a meter held to a fault ------------------------------------------------------
run "$t/fault" --port "$fault" --baud 57600 read "$t/fault.rtc"
[ -n "$fault" ] && [ "$rc" = 1 ] && has "$t/fault" "Ошибка" && [ ! -e "$t/fault.rtc" ]
result $? "a meter that stops answering at block 7: the read fails, no file" "${fault:-no adapter ORB35F01}: exit $rc: $(oneline "$t/fault")"

# --- the latency timer: lowered during an operation, put back after ----------------
timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
before="$(cat "$timer")"
"$cli" --port "$usb" --baud 9600 read "$t/lat.rtc" >"$t/lat" 2>&1 &
reader=$!
during=""
while kill -0 "$reader" 2>/dev/null; do
  v="$(cat "$timer" 2>/dev/null)"
  [ -n "$v" ] && [ "$v" != "$before" ] && during="$v"
  sleep 0.05
done
wait "$reader"
rc=$?
after="$(cat "$timer")"
# QEMU's FT232 starts at 0 ms where a real one starts at 16 ms: what
# counts is the 1 ms while the port is open and the old value after.
[ "$rc" = 0 ] && [ "$before" != 1 ] && [ "$during" = 1 ] && [ "$after" = "$before" ]
result $? "latency timer: 1 ms during a read, the old value after" "exit $rc, before $before, during '${during}', after $after"

# --- two programs on one adapter -----------------------------------------------------
"$cli" --port "$usb" --baud 9600 read "$t/first.rtc" >"$t/first" 2>&1 &
first=$!
for _ in $(seq 200); do [ -e /run/lock/LCK..ttyUSB0 ] && break; sleep 0.02; done
run "$t/second" --port "$usb" --baud 9600 identify
wait "$first"
first_rc=$?
[ "$rc" = 1 ] && has "$t/second" "порт занят программой orbis-cli (PID $first)" && [ "$first_rc" = 0 ] &&
  cmp -s "$t/first.rtc" "$t/usb.now"
result $? "a second program on the adapter is refused, naming the first; the first reads on" \
  "second exit $rc: $(oneline "$t/second"); first exit $first_rc"

# --- a user outside dialout ------------------------------------------------------------
mkdir -p /tmp/nobody && chown 65534:65534 /tmp/nobody
HOME=/tmp/nobody XDG_RUNTIME_DIR=/tmp/nobody setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$cli" --port "$usb" --baud 9600 identify >"$t/nobody" 2>&1
rc=$?
[ "$rc" = 1 ] && has "$t/nobody" "Причина: нет прав на доступ к /dev/ttyUSB0. Добавьте пользователя в группу dialout: sudo usermod -aG dialout nobody, затем войдите в систему заново."
result $? "a user outside dialout gets the dialout advice" "exit $rc: $(oneline "$t/nobody")"

# --- a typed ttyS port with no UART -----------------------------------------------------
run "$t/nouart" --port /dev/ttyS2 --baud 9600 identify
[ "$rc" = 1 ] && has "$t/nouart" "Причина: за портом /dev/ttyS2 нет микросхемы порта (UART)" &&
  ! has "$t/nouart" "Input/output error"
result $? "/dev/ttyS2 without a UART says so" "exit $rc: $(oneline "$t/nouart")"

# --- the adapter pulled out mid-read and mid-write, then plugged in again -----------
# At 9600 a read takes about 3 s, a write about 10 s (read-back, 32 blocks,
# verification), at 57600 a write about 4 s; the pulls fall at different
# moments of each: while a reply is awaited, while a block goes out, in the
# pause after a block.
gone="Причина: устройство отсутствует (%s). Проверьте, что адаптер подключён"
pull() {  # pull read|write BAUD DELAY_S [PORT]
  local op="$1" baud="$2" delay="$3" dev="${4:-$usb}" name="pulled during the $1 at $2 after $3 s${4:+ through $4}"
  rm -f "$t/pulled.rtc"
  rm -rf "$ORBIS_BUILD/bin/Data/backups"
  if [ "$op" = read ]; then
    "$cli" --port "$dev" --baud "$baud" read "$t/pulled.rtc" >"$t/pulled" 2>&1 &
  else
    cp "$t/usb.now" "$t/pullwrite.rtc"
    printf '\x63' | dd of="$t/pullwrite.rtc" bs=1 seek=$((0x172)) conv=notrunc status=none
    "$cli" --yes --port "$dev" --baud "$baud" write "$t/pullwrite.rtc" >"$t/pulled" 2>&1 &
  fi
  local job=$!
  sleep "$delay"
  if ! kill -0 "$job" 2>/dev/null; then
    wait "$job"
    result 1 "$name" "the $op ended before the pull: exit $?: $(oneline "$t/pulled")"
    return
  fi
  ask_host pull
  wait "$job"
  rc=$?
  local ok=0 detail="exit $rc: $(grep -o 'Причина:.*' "$t/pulled" | head -n 1)"
  [ "$rc" = 1 ] && has "$t/pulled" "$(printf "$gone" "$dev")" && ! has "$t/pulled" "Причина: No such file" || ok=1
  [ "$op" = read ] && [ -e "$t/pulled.rtc" ] && ok=1
  if [ "$op" = write ] && has "$t/pulled" "Записано блоков:"; then
    # Blocks were written: the message names the backup, which is what the
    # meter held before.
    local backup
    backup="$(ls "$ORBIS_BUILD"/bin/Data/backups/*.rtc 2>/dev/null | head -n 1)"
    if [ -z "$backup" ] || ! has "$t/pulled" "$backup" || ! cmp -s "$backup" "$t/usb.now"; then
      ok=1
      detail="$detail; backup '${backup}'"
    fi
    name="$name ($(grep -o 'Записано блоков: [0-9]* из [0-9]*' "$t/pulled"))"
  fi
  wait_node "$usb" absent || { ok=1; detail="$detail; the node stays"; }
  wait_node "$dev" absent
  result "$ok" "$name: the adapter is named gone" "$detail"
  plug_in
  rm -f "$t/again.rtc"
  run "$t/again" --port "$usb" --baud 57600 read "$t/again.rtc"
  [ "$rc" = 0 ] && [ -s "$t/again.rtc" ]
  result $? "$name: plugged in again, read" "exit $rc: $(oneline "$t/again")"
  # A write cut short leaves part of it in the meter: what it holds now.
  [ -s "$t/again.rtc" ] && cp "$t/again.rtc" "$t/usb.now"
}
for delay in 0.2 0.7 1.3 2.0; do pull read 9600 "$delay"; done
for delay in 1.0 3.0 4.0 5.5 7.0; do pull write 9600 "$delay"; done
# At 57600 the blocks follow each other closely: a write in flight meets
# the pull before the port hangs up, and the driver fails it as having no
# device while the node is still there.
for delay in 1.2 1.5 1.8 2.1 2.4; do pull write 57600 "$delay"; done
# A name of the adapter that outlives it for a moment, as names that udev
# rules keep do: a node with the adapter's numbers, removed 150 ms after
# /dev/ttyUSB0 went. The hang-up must be taken as the adapter gone.
lingering() {
  local numbers
  numbers="$(stat -c '%t %T' "$usb")"
  rm -f /run/ttyORB
  mknod -m 660 /run/ttyORB c "$((0x${numbers% *}))" "$((0x${numbers#* }))"
  chgrp dialout /run/ttyORB
  (
    while [ -e "$usb" ]; do sleep 0.01; done
    sleep 0.15
    rm -f /run/ttyORB
  ) &
}
lingering && pull read 9600 0.7 /run/ttyORB
lingering && pull write 9600 4.0 /run/ttyORB
for delay in 1.2 1.8 2.4; do lingering && pull write 57600 "$delay" /run/ttyORB; done

finish "$([ "$failures" = 0 ] && echo 0 || echo 1)"
