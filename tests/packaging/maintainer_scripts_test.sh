#!/usr/bin/env bash
# The package's maintainer scripts on folders of their own: a mount namespace whose /var/lib, /var/log, /run
# and /etc/systemd/system are empty. What prerm says about records not yet sent, what postrm removes, and
# what postinst does with an installed hub service.
set -uo pipefail
export LC_ALL=C
scripts="$1"
unshare --user --map-root-user --mount true 2>/dev/null || { echo "no user namespaces here"; exit 77; }
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# in_sandbox SETUP SCRIPT ARG...: runs SETUP (shell text) and then the script, printing its stderr, its exit
# status and, after "--", what the shell text in $report prints: by default what is left under /var/lib and
# /var/log.
report='cd /var && find lib log -mindepth 1 | sort'
in_sandbox() {
  unshare --user --map-root-user --mount --fork sh -c '
    for d in /var/lib /var/log /run /etc/systemd/system; do mount -t tmpfs none "$d" || exit 1; done
    report="$1" setup="$2" script="$3"
    shift 3
    eval "$setup"
    sh "$script" "$@" 2>&1 >/dev/null
    echo "exit $?"
    echo --
    eval "$report"' sandbox "$report" "$@"
}

# prerm: the count file's content, the action, and the words stderr must hold (empty: nothing said).
while IFS='|' read -r content action said; do
  if [ "$content" = "(none)" ]; then setup=":"; else
    setup="mkdir -p /var/lib/Vorlek/Till && printf '%s' '$content' > /var/lib/Vorlek/Till/unsynced-count.txt"
  fi
  got="$(in_sandbox "$setup" "$scripts/prerm" "$action" | sed '/^--$/,$d')"
  if [ -n "$said" ]; then
    grep -Fq "$said" <<<"$got" || fail "prerm $action with '$content': '$said' not said: $got"
  else
    [ "$(grep -v '^exit 0$' <<<"$got")" = "" ] || fail "prerm $action with '$content' said: $got"
  fi
  grep -qx 'exit 0' <<<"$got" || fail "prerm $action with '$content' failed: $got"
done <<'CASES'
3|remove|Vorlek POS: 3 records of this computer's till have not reached the back office yet.
0012|remove|12 records
1000000|remove|1000000 records
0|remove|
000|remove|
|remove|
no count|remove|
(none)|remove|
3|upgrade|
3|failed-upgrade|
CASES

# postrm: the action and whether the shop's folders are still there afterwards.
folders='mkdir -p /var/lib/Vorlek/Till /var/lib/vorlek-hub/device /var/log/vorlek-hub /var/lib/vorlek
  touch /var/lib/Vorlek/Till/unsynced-count.txt /var/lib/vorlek-hub/device/store.db /var/lib/vorlek/data-protection.key
  mkdir -p /var/lib/other'
while IFS='|' read -r action kept; do
  left="$(in_sandbox "$folders" "$scripts/postrm" "$action" | sed '1,/^--$/d' | tr '\n' ' ')"
  if [ "$kept" = yes ]; then
    [ "$left" = "lib/Vorlek lib/Vorlek/Till lib/Vorlek/Till/unsynced-count.txt lib/other lib/vorlek lib/vorlek-hub lib/vorlek-hub/device lib/vorlek-hub/device/store.db lib/vorlek/data-protection.key log/vorlek-hub " ] ||
      fail "postrm $action did not keep the data: $left"
  else
    [ "$left" = "lib/other " ] || fail "postrm $action left: $left"
  fi
done <<'CASES'
remove|yes
upgrade|yes
purge|no
CASES

# postinst configure on a hub machine. The namespace's only user is root, so the package's users and groups
# are root's ids there. The hub program, systemctl and deb-systemd-invoke are stand-ins: the unit printed
# says "new", and what the other two were asked is kept.
mkdir -p "$work/bin"
printf 'root:x:0:0::/root:/bin/sh\nvorlek:x:0:0::/var/lib/vorlek-hub:/usr/sbin/nologin\n' >"$work/passwd"
printf 'root:x:0:\nvorlek:x:0:\nvorlek-till:x:0:\n' >"$work/group"
cat >"$work/bin/vorlek-hub" <<'PROGRAM'
#!/bin/sh
case "$*" in
  "service unit") printf '[Unit]\n'; [ -e /run/unit-fails ] && exit 1; printf 'Description=new\n';;
  "service socket-unit") printf '[Unit]\n'; [ -e /run/socket-fails ] && exit 1; printf 'Description=new socket\n';;
  *) echo "vorlek-hub: unexpected $*" >&2; exit 2;;
esac
PROGRAM
cat >"$work/bin/systemctl" <<'PROGRAM'
#!/bin/sh
echo "${0##*/} $*" >>/run/systemctl-calls
[ "$1" = try-restart ] && [ -e /run/restart-fails ] && exit 1
[ "$1" = stop ] && [ -e /run/restart-fails ] && exit 1
[ "$1" = is-active ] && { [ -e /run/hub-active ]; exit; }
exit 0
PROGRAM
ln -s systemctl "$work/bin/deb-systemd-invoke"
chmod 0755 "$work/bin/vorlek-hub" "$work/bin/systemctl"
hub_machine="mount --bind $work/passwd /etc/passwd && mount --bind $work/group /etc/group || exit 1
  export PATH=$work/bin:\$PATH"
report='cd /etc/systemd/system
  if [ -L VorlekHub.service ]; then echo "unit: -> $(readlink VorlekHub.service)"
  elif [ -f VorlekHub.service ]; then echo "unit: $(sed -n "s/^Description=//p" VorlekHub.service) $(stat -c %a VorlekHub.service)"
  else echo "unit: none"; fi
  if [ -L VorlekHub.socket ]; then echo "socket: -> $(readlink VorlekHub.socket)"
  elif [ -f VorlekHub.socket ]; then echo "socket: $(sed -n "s/^Description=//p" VorlekHub.socket) $(stat -c %a VorlekHub.socket)"
  else echo "socket: none"; fi
  echo "files:" $(find . -mindepth 1 | sort)
  echo "systemctl:" $(cat /run/systemctl-calls 2>/dev/null | tr "\n" ";")'
# systemd running (or a chroot), the units (old, old with its socket unit, old with the socket unit masked, old and
# the hub running, masked or none), the stand-in that fails (unit, socket, restart or none), the previous version;
# then the status, the words stderr must hold, and the report's four lines.
while IFS='|' read -r systemd unit failing previous exit_status said want_unit want_socket want_files want_calls; do
  setup="$hub_machine"
  [ "$systemd" = running ] && setup="$setup; mkdir -p /run/systemd/system"
  case "$unit" in
    old*) setup="$setup; printf '[Unit]\nDescription=old\n' >/etc/systemd/system/VorlekHub.service
      chmod 0644 /etc/systemd/system/VorlekHub.service; mkdir /etc/systemd/system/VorlekHub.service.d
      echo '[Service]' >/etc/systemd/system/VorlekHub.service.d/loopback.conf";;
    masked) setup="$setup; ln -s /dev/null /etc/systemd/system/VorlekHub.service";;
  esac
  case "$unit" in
    old-socket) setup="$setup; printf '[Unit]\nDescription=old socket\n' >/etc/systemd/system/VorlekHub.socket
      chmod 0644 /etc/systemd/system/VorlekHub.socket";;
    old-socket-masked) setup="$setup; ln -s /dev/null /etc/systemd/system/VorlekHub.socket";;
    old-running) setup="$setup; touch /run/hub-active";;
  esac
  [ "$failing" = none ] || setup="$setup; touch /run/$failing-fails"
  got="$(in_sandbox "$setup" "$scripts/postinst" configure $previous)"
  case="postinst configure $previous, systemd $systemd, unit $unit, $failing failing"
  said_lines="$(sed '/^exit /,$d' <<<"$got")"
  if [ -n "$said" ]; then
    grep -Fq "$said" <<<"$said_lines" || fail "$case: '$said' not said: $got"
  else
    [ -z "$said_lines" ] || fail "$case said: $got"
  fi
  grep -qx "exit $exit_status" <<<"$got" || fail "$case: not exit $exit_status: $got"
  [ "$(sed '1,/^--$/d' <<<"$got")" = "$(echo "unit: $want_unit"; echo "socket: $want_socket"; echo "files:" $want_files; echo "systemctl:" $want_calls)" ] ||
    fail "$case: $(sed '1,/^--$/d' <<<"$got" | tr '\n' '|')"
done <<'CASES'
running|old|none|0.4.2|0||new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;systemctl enable VorlekHub.socket;systemctl is-active --quiet VorlekHub.service;
running|old|none||0||new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;systemctl enable VorlekHub.socket;systemctl is-active --quiet VorlekHub.service;
running|old-running|none|0.4.2|0||new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;systemctl enable VorlekHub.socket;systemctl is-active --quiet VorlekHub.service;systemctl stop VorlekHub.service;systemctl start VorlekHub.socket VorlekHub.service;
running|old-socket|none|0.4.2|0||new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;deb-systemd-invoke try-restart VorlekHub.service;
running|old-socket-masked|none|0.4.2|0||new 644|-> /dev/null|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;deb-systemd-invoke try-restart VorlekHub.service;
chroot|old|none|0.4.2|0||old 644|none|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf|
running|none|none|0.4.2|0||none|none||
running|none|none||0||none|none||
running|masked|none|0.4.2|0||-> /dev/null|none|./VorlekHub.service|
running|old|unit|0.4.2|1|the hub's unit could not be written again|old 644|none|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf|
running|old-socket|socket|0.4.2|1|the hub's socket unit could not be written again|new 644|old socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|
running|old-socket|restart|0.4.2|0|the hub's service VorlekHub could not be restarted|new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;deb-systemd-invoke try-restart VorlekHub.service;
running|old-running|restart|0.4.2|0|the hub's service VorlekHub could not be restarted|new 644|new socket 644|./VorlekHub.service ./VorlekHub.service.d ./VorlekHub.service.d/loopback.conf ./VorlekHub.socket|systemctl daemon-reload;systemctl enable VorlekHub.socket;systemctl is-active --quiet VorlekHub.service;systemctl stop VorlekHub.service;
CASES

[ "$status" = 0 ] && echo "maintainer scripts: all cases passed"
exit "$status"
