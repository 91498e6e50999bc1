#!/usr/bin/env bash
# The installer end to end, in a private HOME: install, check the folder against its manifest, run
# the installed driver, find it from a new login shell, uninstall, reinstall.
# usage: roundtrip.sh KIT
set -euo pipefail
kit=$(cd "$1" && pwd)
setup="$kit/bin/vextral-setup"
tmp=$(mktemp -d /tmp/vxsetup-roundtrip-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME LOCALAPPDATA VEXTRAL_REGISTRY DISPLAY WAYLAND_DISPLAY
target="$tmp/target dir"
fail() { echo "roundtrip: $*" >&2; exit 1; }

"$setup" --target "$target" 2>"$tmp/progress"
head -1 "$tmp/progress" | grep -qx '\[setup   0%\] Installing MANIFEST.sha256...' || fail "first progress line: $(head -1 "$tmp/progress")"
tail -1 "$tmp/progress" | grep -qx '\[setup 100%\] Installation complete.' || fail "last progress line"
(cd "$target" && sha256sum --quiet -c MANIFEST.sha256) || fail "installed files do not match the manifest"
[ "$(cat "$target/.vextral-install")" = "4.0" ] || fail "marker"
cmp -s "$setup" "$target/uninstall" || fail "the uninstaller is not a copy of the setup program"
[ ! -e "$target/bin/vextral-setup" ] || fail "the installer carried itself"
# Every kit file but the installer itself is carried.
(cd "$kit" && find . -type f ! -name MANIFEST.sha256 ! -name '*.vxpart' ! -path ./bin/vextral-setup | sort) >"$tmp/kit-files"
(cd "$target" && find . -type f ! -name MANIFEST.sha256 ! -name .vextral-install ! -path ./uninstall | sort) >"$tmp/installed-files"
diff "$tmp/kit-files" "$tmp/installed-files" >&2 || fail "installed files differ from the kit's"

if [ -x "$target/bin/vextral" ]; then
  "$target/bin/vextral" version >/dev/null || fail "the installed driver does not run"
  found=$(env -i HOME="$HOME" PATH=/usr/bin:/bin bash -lc 'command -v vextral') || fail "a login shell does not find vextral"
  [ "$found" = "$target/bin/vextral" ] || fail "a login shell finds $found"
else
  echo "roundtrip: the kit has no bin/vextral yet; driver checks skipped"
fi
env -i HOME="$HOME" PATH=/usr/bin:/bin bash -lc 'case ":$PATH:" in *":$0/bin:"*) ;; *) exit 1 ;; esac' "$target" \
  || fail "a login shell's PATH lacks the kit's bin folder"

# Install again over the first install, then remove it; a file of the user's stays.
echo "mine" >"$target/bin/notes.txt"
"$setup" --target "$target" 2>"$tmp/progress"
head -1 "$tmp/progress" | grep -qx '\[setup   1%\] Removing the earlier install...' || fail "reinstall did not clear the earlier install"
(cd "$target" && sha256sum --quiet -c MANIFEST.sha256) || fail "reinstalled files do not match the manifest"
"$setup" --uninstall "$target" --quiet 2>"$tmp/err" || fail "uninstall: $(cat "$tmp/err")"
[ ! -s "$tmp/err" ] || fail "uninstall printed: $(cat "$tmp/err")"
left=$(cd "$target" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./bin ./bin/notes.txt " ] || fail "left after uninstall: $left"
env -i HOME="$HOME" PATH=/usr/bin:/bin bash -lc 'case ":$PATH:" in *":$0/bin:"*) exit 1 ;; esac' "$target" \
  || fail "the kit's bin folder is still on a login shell's PATH"

# The installed uninstaller removes its own install and keeps only itself.
rm -rf "$target"
"$setup" --target "$target" --no-path 2>/dev/null
"$target/uninstall" --uninstall --quiet || fail "the installed uninstaller failed"
left=$(cd "$target" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./uninstall " ] || fail "left after the installed uninstaller: $left"

# Run again once its install is gone, the uninstaller left behind refuses: it never turns to the
# install in the default folder.
"$setup" --no-path --no-register 2>/dev/null
default="$HOME/.local/share/Vextral/4.0"
"$target/uninstall" --uninstall --quiet 2>"$tmp/err" && status=0 || status=$?
[ "$status" = 1 ] || fail "the leftover uninstaller ended with status $status"
[ "$(cat "$tmp/err")" = "uninstall failed: $target is not a Vextral install made by this setup; nothing was removed" ] \
  || fail "the leftover uninstaller said: $(cat "$tmp/err")"
(cd "$default" && sha256sum --quiet -c MANIFEST.sha256) || fail "the install in the default folder was touched"
echo "roundtrip: ok"
