#!/usr/bin/env bash
# Installs the build into a staging DESTDIR with the real `cmake --install`, checks that every file
# of the package is in place and valid, and runs the installed programs' command lines.
# Arguments: cmake, the build directory, the project's version.
set -euo pipefail
cmake_command=$1
build_dir=$2
version=$3

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage "$cmake_command" --install "$build_dir" --prefix /usr >/dev/null
usr=$stage/usr

for file in \
  bin/pourvex-datalogger bin/pourvex-machine-sim \
  share/applications/pourvex-datalogger.desktop \
  share/icons/hicolor/scalable/apps/pourvex-datalogger.svg \
  share/icons/hicolor/48x48/apps/pourvex-datalogger.png \
  share/icons/hicolor/128x128/apps/pourvex-datalogger.png \
  share/metainfo/io.github.pourvex.datalogger.metainfo.xml \
  share/man/man1/pourvex-datalogger.1.gz share/man/man1/pourvex-machine-sim.1.gz \
  share/doc/pourvex-datalogger/copyright share/doc/pourvex-datalogger/changelog.gz; do
  [ -f "$usr/$file" ] || fail "$file is not installed"
done
[ -x "$usr/bin/pourvex-datalogger" ] && [ -x "$usr/bin/pourvex-machine-sim" ] || fail "programs not executable"

# The PNG icons have the size of their folder.
for size in 48 128; do
  header=$(file -b "$usr/share/icons/hicolor/${size}x${size}/apps/pourvex-datalogger.png")
  [[ $header == *"$size x $size"* ]] || fail "the ${size}px icon is: $header"
done

desktop-file-validate "$usr/share/applications/pourvex-datalogger.desktop" || fail "desktop file invalid"
grep -qx 'Exec=pourvex-datalogger --user-workdir' "$usr/share/applications/pourvex-datalogger.desktop" ||
  fail "the menu entry does not start in the per-user folder"
appstreamcli validate --no-net "$usr/share/metainfo/io.github.pourvex.datalogger.metainfo.xml" ||
  fail "metainfo invalid"
grep -q "<release version=\"$version\"" "$usr/share/metainfo/io.github.pourvex.datalogger.metainfo.xml" ||
  fail "the metainfo does not name version $version"

# The manual pages format without warnings and name the version.
for page in pourvex-datalogger pourvex-machine-sim; do
  zcat "$usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>"$work/man.err" || fail "$page.1 does not format"
  [ ! -s "$work/man.err" ] || fail "$page.1 formats with warnings: $(cat "$work/man.err")"
  zcat "$usr/share/man/man1/$page.1.gz" | grep -q "pourvex-datalogger $version" || fail "$page.1 does not name version $version"
done
zcat "$usr/share/man/man1/pourvex-datalogger.1.gz" | grep -q 'workdir' || fail "pourvex-datalogger.1 lacks --workdir"

# The installed logger answers --version and --help without a display.
logger=$usr/bin/pourvex-datalogger
cd "$work"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$logger" --version) || fail "--version failed"
[ "$out" = "pourvex-datalogger $version" ] || fail "--version printed '$out'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$logger" --help) || fail "--help failed"
for option in --workdir --user-workdir --help --version; do
  [[ $out == *"$option"* ]] || fail "--help does not name $option"
done

# An unknown option: a message on standard error, nothing on standard output, status 2.
status=0
env -u DISPLAY -u QT_QPA_PLATFORM "$logger" --no-such-option >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "unknown option ended with status $status"
[ ! -s "$work/out" ] || fail "unknown option wrote to standard output"
grep -q "unknown option '--no-such-option'" "$work/err" || fail "unknown option message: $(cat "$work/err")"

# The simulator's help.
out=$("$usr/bin/pourvex-machine-sim" --help) || fail "pourvex-machine-sim --help failed"
[[ $out == *--rate* ]] || fail "pourvex-machine-sim --help lacks --rate"

# --workdir: the missing directory is created and the settings land in it, not where the logger
# was started. The logger is ended by SIGTERM once it handles it, which saves the settings.
mkdir "$work/start"
cd "$work/start"
QT_QPA_PLATFORM=offscreen "$logger" --workdir "$work/new/dir" >"$work/out" 2>"$work/err" &
pid=$!
catches_term() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask >> 14) & 1 ))
}
for _ in $(seq 1 600); do
  catches_term && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
catches_term || fail "the logger did not come up: $(cat "$work/err")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the logger ended with status $status: $(cat "$work/err")"
[ -f "$work/new/dir/Settings.ini" ] || fail "no Settings.ini in the --workdir directory"
grep -q "^OutputPath=.*$work/new/dir/" "$work/new/dir/Settings.ini" ||
  fail "the default output directory is not the working directory: $(grep OutputPath "$work/new/dir/Settings.ini")"
[ -z "$(ls -A "$work/start")" ] || fail "the logger wrote into the directory it was started in"

echo "install check passed"
