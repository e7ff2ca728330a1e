#!/usr/bin/env bash
# The package's maintainer scripts on folders of their own: a mount namespace whose /var/lib, /var/log and
# /etc/systemd/system are empty. What prerm says about records not yet sent, and what postrm removes.
set -uo pipefail
export LC_ALL=C
scripts="$1"
unshare --user --map-root-user --mount true 2>/dev/null || { echo "no user namespaces here"; exit 77; }
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# in_sandbox SETUP SCRIPT ARG: runs SETUP (shell text) and then the script, printing its stderr and, after
# "--", what is left under /var/lib and /var/log.
in_sandbox() {
  unshare --user --map-root-user --mount --fork sh -c '
    for d in /var/lib /var/log /etc/systemd/system; do mount -t tmpfs none "$d" || exit 1; done
    eval "$1"
    sh "$2" "$3" 2>&1 >/dev/null
    echo "exit $?"
    echo --
    cd /var && find lib log -mindepth 1 | sort' sandbox "$@"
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

[ "$status" = 0 ] && echo "maintainer scripts: all cases passed"
exit "$status"
