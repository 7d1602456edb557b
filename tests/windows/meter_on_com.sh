#!/usr/bin/env bash
# A CTest fixture of the suites run under wine: the build machine's orbis-sim
# on a pseudo-terminal, mapped into the wine prefix ($WINEPREFIX) as a COM port
# and registered as a port driver would; or, with "-" for the port, serving on
# 127.0.0.1 (--tcp among its options), its address the first line of NAME.out.
#   meter_on_com.sh start NAME COMn|- ORBIS_SIM MEMORY [SIM OPTIONS...]
#   meter_on_com.sh stop NAME COMn|-
# NAME names its files beside MEMORY's copy in this folder (NAME.rtc, NAME.pid, NAME.out).
set -euo pipefail
action="$1" name="$2" port="$3"
here="$(pwd)"
: "${WINEPREFIX:?the suites run in a wine prefix of their own}"
link="$WINEPREFIX/dosdevices/$(echo "$port" | tr 'A-Z' 'a-z')"
case "$action" in
  start)
    sim="$4" memory="$5"
    shift 5
    cp "$memory" "$here/$name.rtc"
    rm -f "$here/$name.out"
    setsid "$sim" --preset orb26 --memory "$here/$name.rtc" "$@" >"$here/$name.out" 2>&1 </dev/null &
    echo $! >"$here/$name.pid"
    pty=""
    for _ in $(seq 200); do
      pty="$(head -1 "$here/$name.out" 2>/dev/null || true)"
      [ -n "$pty" ] && break
      sleep 0.05
    done
    if [ "$port" = - ]; then
      case "$pty" in
        tcp://127.0.0.1:*|rfc2217://127.0.0.1:*) echo "orbis-sim $* at $pty"; exit 0 ;;
        *) echo "orbis-sim did not start serving: $(cat "$here/$name.out")" >&2; exit 1 ;;
      esac
    fi
    [ -e "$pty" ] || { echo "orbis-sim did not start: $(cat "$here/$name.out")" >&2; exit 1; }
    ln -sfn "$pty" "$link"
    n="${port#COM}"
    # A wine prefix still starting its services may refuse the first try.
    registered=0
    for _ in 1 2 3; do
      if "$(dirname "$0")/wine.sh" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Serial$((n - 1))" \
        /t REG_SZ /d "$port" /f >"$here/$name.reg" 2>&1; then
        registered=1
        break
      fi
      sleep 1
    done
    [ "$registered" = 1 ] || { echo "$port: cannot register the port: $(tail -3 "$here/$name.reg")" >&2; exit 1; }
    echo "$port: orbis-sim $* on $pty"
    ;;
  stop)
    if [ -f "$here/$name.pid" ]; then
      kill -TERM "$(cat "$here/$name.pid")" 2>/dev/null || true
      rm -f "$here/$name.pid"
    fi
    [ "$port" = - ] || rm -f "$link"
    ;;
esac
