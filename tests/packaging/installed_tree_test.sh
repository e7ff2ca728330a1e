#!/usr/bin/env bash
# The tree `cmake --install` makes, which the package carries: every file with its mode, the programs linking
# nothing of the build, the desktop entry and its icons, the till started by a shop's user (what it says
# without a display, its window's class against the entry's), the hub's unit as "service install" writes it,
# the unit's writable folders against the folders the package makes for its user, and the licence notices
# against the dependencies the build used.
set -uo pipefail
export LC_ALL=C
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/root"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

umask 022
DESTDIR="$tree" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# Every entry: type, mode, path and link target.
listing="$(cd "$tree" && find usr -printf '%y %m %p%l\n' | sed 's/\(usr[^ ]*\)\(\.\.\/\)/\1 -> \2/' | sort)"
expected="d 755 usr
d 755 usr/bin
d 755 usr/lib
d 755 usr/lib/vorlek-pos
d 755 usr/lib/vorlek-pos/binaries
d 755 usr/share
d 755 usr/share/applications
d 755 usr/share/doc
d 755 usr/share/doc/vorlek-pos
d 755 usr/share/icons
d 755 usr/share/icons/hicolor
d 755 usr/share/icons/hicolor/128x128
d 755 usr/share/icons/hicolor/128x128/apps
d 755 usr/share/icons/hicolor/256x256
d 755 usr/share/icons/hicolor/256x256/apps
d 755 usr/share/icons/hicolor/32x32
d 755 usr/share/icons/hicolor/32x32/apps
d 755 usr/share/lintian
d 755 usr/share/lintian/overrides
f 644 usr/share/lintian/overrides/vorlek-pos
f 644 usr/share/applications/ke.vorlek.till.desktop
f 644 usr/share/doc/vorlek-pos/copyright
f 644 usr/share/icons/hicolor/128x128/apps/vorlek-pos.png
f 644 usr/share/icons/hicolor/256x256/apps/vorlek-pos.png
f 644 usr/share/icons/hicolor/32x32/apps/vorlek-pos.png
f 755 usr/lib/vorlek-pos/binaries/vorlek-hub
f 755 usr/lib/vorlek-pos/vorlek-till
l 777 usr/bin/vorlek-hub -> ../lib/vorlek-pos/binaries/vorlek-hub
l 777 usr/bin/vorlek-till -> ../lib/vorlek-pos/vorlek-till"
[ "$listing" = "$(sort <<<"$expected")" ] ||
  fail "installed tree differs:$(diff <(sort <<<"$expected") <(echo "$listing") | sed 's/^/  /')"

# The programs run from the tree alone: no library of the build, no search path into it.
for program in "$tree/usr/bin/vorlek-till" "$tree/usr/bin/vorlek-hub"; do
  [ -x "$program" ] || { fail "$program is not a program"; continue; }
  libraries="$(ldd "$program" 2>&1)"
  grep -q 'not found' <<<"$libraries" && fail "$program needs a missing library: $(grep 'not found' <<<"$libraries")"
  grep -Fq "$build" <<<"$libraries" && fail "$program links from the build: $(grep -F "$build" <<<"$libraries")"
  readelf -d "$program" | grep -Eq 'RPATH|RUNPATH' && fail "$program keeps a library search path"
done

# The desktop entry opens the installed till and names the installed icon.
entry="$tree/usr/share/applications/ke.vorlek.till.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
grep -qx 'Name=Vorlek POS' "$entry" || fail "the entry is not named Vorlek POS"
exec_word="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[ -x "$tree/usr/bin/$exec_word" ] || fail "the entry's Exec ($exec_word) is not an installed program"
icon="$(sed -n 's/^Icon=//p' "$entry")"
for size in 32 128 256; do
  png="$tree/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || { fail "no $size pixel icon $icon"; continue; }
  # Width and height from the PNG header, big-endian at bytes 16 and 20.
  read -r w h <<<"$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')"
  [ "$w x $h" = "$size x $size" ] || fail "the $size pixel icon measures $w x $h"
done

# The installed till as a shop's user starts it, in a network namespace of its own (nothing of it leaves
# this machine), its connection test's targets on loopback and the toolkit's leaks not counted.
isolated=(unshare --net --)
[ "$(id -u)" = 0 ] || isolated=(unshare --user --map-current-user --net --)
till_env=(env -i PATH=/usr/bin:/bin VORLEK_PROGRAM_DATA="$work/machine" VORLEK_INTERNET_PROBE=127.0.0.1:9
  VORLEK_INTERNET_PROBE_FALLBACK=127.0.0.1:9 ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1)
chmod 0755 "$work"
machine="$work/machine/Vorlek/Till"

# Without a display it stops with status 1 and says why; a user outside the machine folder's group (the
# folder made as postinst makes it) is told that the count for the package's removal cannot be written.
for member in no yes; do
  home="$work/home-$member"
  rm -rf "$work/machine" "$home"
  mkdir -p "$machine" "$home"
  if [ "$(id -u)" = 0 ]; then
    # A gid of its own for the folder; the till runs as nobody, in that group or not.
    chgrp 64990 "$machine"
    chmod 2775 "$machine"
    chown 65534:65534 "$home"
    groups=--clear-groups
    [ "$member" = yes ] && groups=--groups=64990
    as_user=(setpriv --reuid=65534 --regid=65534 "$groups" --)
  else
    [ "$member" = yes ] && chmod 2775 "$machine" || chmod 0555 "$machine"
    as_user=()
  fi
  said="$("${isolated[@]}" "${as_user[@]}" "${till_env[@]}" HOME="$home" timeout 300 "$tree/usr/bin/vorlek-till" 2>&1)"
  code=$?
  [ "$code" = 1 ] || fail "the till without a display ended with $code: $said"
  grep -Fxq "vorlek-till: the window system could not be opened" <<<"$said" ||
    fail "the till without a display did not say why: $said"
  refusal="vorlek-till: cannot write $machine, where removing the package reads"
  if [ "$member" = no ]; then
    grep -Fq "$refusal" <<<"$said" || fail "a till user outside the folder's group was not told: $said"
  else
    grep -Fq "$refusal" <<<"$said" && fail "a till user in the folder's group was told: $said"
  fi
done
chmod 0755 "$machine"

# Its window's WM_CLASS is the one the desktop entry names, so that a dock ties the window to the entry.
# The virtual display's address and key are added to the till's environment.
wm_class="$(xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
  program="${*: -1}"
  set -- "${@:1:$#-1}"
  "$@" DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" "$program" >/dev/null 2>&1 &
  till=$!
  for _ in $(seq 1200); do
    for window in $(xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) .*/\1/p"); do
      xwininfo -id "$window" 2>/dev/null | grep -q IsViewable || continue
      class="$(xprop -id "$window" WM_CLASS 2>/dev/null | sed -n "s/^WM_CLASS(STRING) = //p")"
      [ -n "$class" ] && { echo "$class"; break 2; }
    done
    sleep 0.1
  done
  kill "$till"
  wait "$till"' window "${isolated[@]}" "${till_env[@]}" HOME="$work/home-yes" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  LIBGL_ALWAYS_SOFTWARE=1 "$tree/usr/bin/$exec_word")"
startup_class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
[ -n "$wm_class" ] || fail "the till's window did not show on the virtual display"
[ -n "$startup_class" ] && grep -Fq "\"$startup_class\"" <<<"$wm_class" ||
  fail "the entry's StartupWMClass ($startup_class) is not the window's WM_CLASS ($wm_class)"

# The unit "service install" writes, checked by systemd itself.
mkdir -p "$work/units"
env -u VORLEK_PROGRAM_DATA -u VORLEK_HUB_DATA VORLEK_HUB_UNIT_DIR="$work/units" VORLEK_HUB_SYSTEMCTL=true \
  "$tree/usr/bin/vorlek-hub" service install || fail "vorlek-hub service install"
unit="$work/units/VorlekHub.service"
if [ -f "$unit" ]; then
  grep -qx "ExecStart=$tree/usr/lib/vorlek-pos/binaries/vorlek-hub run --data /var/lib/vorlek-hub" "$unit" ||
    fail "the unit's ExecStart: $(grep ExecStart "$unit")"
  # Only what systemd says of this unit counts, not of the machine's own units.
  verified="$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -F VorlekHub.service || true)"
  [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
  # Each folder the unit lets the hub write is one the package makes and gives the unit's user.
  user="$(sed -n 's/^User=//p' "$unit")"
  made="$(grep -E "install -d .*-o $user " "$source/packaging/debian/postinst" | grep -o '/var/[^ ]*' | sort -u)"
  for folder in $(sed -n 's/^ReadWritePaths=//p' "$unit"); do
    grep -qx "$folder" <<<"$made" || fail "the package does not make $folder for $user"
  done
fi

# The notices: one section for each dependency the build used, among them the embedded ones.
copyright="$tree/usr/share/doc/vorlek-pos/copyright"
dependencies="$(node "$source/cmake/licence_notices.mjs" --build "$build" --source "$source" \
  --ninja "$(command -v ninja)" --target vorlek_till --target vorlek_hub --list)" || fail "listing the dependencies"
while IFS= read -r dependency; do
  grep -Fqx "$dependency" "$copyright" || fail "no notice for $dependency"
done <<<"$dependencies"
for embedded in '@commapp/sqlcipher-amalgamation ' '@fontsource/inter ' '@fontsource/manrope ' 'svelte ' 'qrcode ' \
  'nlohmann-json3-dev ' 'libcli11-dev ' 'libboost1.74-dev ' 'libhowardhinnant-date-dev '; do
  grep -q "^$embedded" <<<"$dependencies" || fail "$embedded is not among the dependencies found"
done

[ "$status" = 0 ] && echo "installed tree: all checks passed"
exit "$status"
