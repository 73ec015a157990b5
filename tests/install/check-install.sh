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
  bin/pourvex-datalogger bin/pourvex-machine-sim bin/pourvex-collect bin/pourvex-report \
  share/applications/pourvex-datalogger.desktop \
  share/icons/hicolor/scalable/apps/pourvex-datalogger.svg \
  share/icons/hicolor/48x48/apps/pourvex-datalogger.png \
  share/icons/hicolor/128x128/apps/pourvex-datalogger.png \
  share/metainfo/io.github.pourvex.datalogger.metainfo.xml \
  share/man/man1/pourvex-datalogger.1.gz share/man/man1/pourvex-machine-sim.1.gz \
  share/man/man1/pourvex-collect.1.gz share/man/man1/pourvex-report.1.gz \
  share/doc/pourvex-datalogger/copyright share/doc/pourvex-datalogger/changelog.gz \
  lib/systemd/system/pourvex-datalogger@.service lib/systemd/system/pourvex-collect.service; do
  [ -f "$usr/$file" ] || fail "$file is not installed"
done
for program in pourvex-datalogger pourvex-machine-sim pourvex-collect pourvex-report; do
  [ -x "$usr/bin/$program" ] || fail "$program is not executable"
done

# Whether the text names the option as a whole word: --mqtt is not found in --mqtt-user.
names_option() { grep -qE -- "(^|[^a-z-])$2([^a-z-]|\$)" <<<"$1"; }
# A manual page as plain text on lines long enough that no option is broken or hyphenated.
rendered() { zcat "$usr/share/man/man1/$1.1.gz" | groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou 2>/dev/null; }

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
for page in pourvex-datalogger pourvex-machine-sim pourvex-collect pourvex-report; do
  zcat "$usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>"$work/man.err" || fail "$page.1 does not format"
  [ ! -s "$work/man.err" ] || fail "$page.1 formats with warnings: $(cat "$work/man.err")"
  zcat "$usr/share/man/man1/$page.1.gz" | grep -q "pourvex-datalogger $version" || fail "$page.1 does not name version $version"
done
for option in workdir headless autosave; do
  zcat "$usr/share/man/man1/pourvex-datalogger.1.gz" | grep -q "$option" || fail "pourvex-datalogger.1 lacks --$option"
done
page=$(rendered pourvex-datalogger)
for option in --mqtt --mqtt-password-file; do
  names_option "$page" "$option" || fail "pourvex-datalogger.1 does not name $option"
done

# The service template reads without a complaint from systemd (in the staging area the program and
# its manual page are not where the unit names them, which systemd says too) and starts the logger
# without windows in the instance's own directory.
unit=$usr/lib/systemd/system/pourvex-datalogger@.service
grep -qx 'ExecStart=/usr/bin/pourvex-datalogger --headless --workdir %S/pourvex-datalogger/%i' "$unit" ||
  fail "the service does not start the logger headless in its state directory"
if command -v systemd-analyze >/dev/null; then
  cp "$unit" "$work/pourvex-datalogger@check.service"
  complaints=$(systemd-analyze verify "$work/pourvex-datalogger@check.service" 2>&1 |
    grep -v -e 'Command /usr/bin/pourvex-datalogger is not executable' -e "Command 'man pourvex-datalogger(1)'" || true)
  [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
fi

# The collector's unit: its command line takes the administrator's options and writes into the
# state directory systemd makes for it; systemd has nothing to say about it but the staging paths.
unit=$usr/lib/systemd/system/pourvex-collect.service
grep -qxF 'ExecStart=/usr/bin/pourvex-collect $POURVEX_COLLECT_OPTIONS --output-dir ${STATE_DIRECTORY}' "$unit" ||
  fail "the collector's service does not start it with the options and into its state directory"
grep -qx 'StateDirectory=pourvex-collect' "$unit" || fail "the collector's service has no state directory"
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  cp "$unit" "$work/units/"
  complaints=$(systemd-analyze verify "$work/units/pourvex-collect.service" 2>&1 |
    grep -v -e 'Command /usr/bin/pourvex-collect is not executable' -e "Command 'man pourvex-collect(1)'" || true)
  [ -z "$complaints" ] || fail "systemd-analyze verify of the collector: $complaints"
fi

# The installed collector: its name and version, a usage text with every option, and the manual
# page naming every option that usage text does.
collector=$usr/bin/pourvex-collect
out=$("$collector" --version) || fail "pourvex-collect --version failed"
[ "$out" = "pourvex-collect $version" ] || fail "pourvex-collect --version printed '$out'"
help=$("$collector" --help) || fail "pourvex-collect --help failed"
for option in --mqtt --output-dir --mqtt-prefix --mqtt-ca --mqtt-user --mqtt-password-file --client-id --help \
  --version; do
  names_option "$help" "$option" || fail "pourvex-collect --help does not name $option"
done
page=$(rendered pourvex-collect)
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  names_option "$page" "$option" || fail "pourvex-collect.1 does not name $option"
done

# No broker named: a usage error, told on standard error alone.
status=0
"$collector" --output-dir "$work" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "pourvex-collect without --mqtt ended with status $status"
[ ! -s "$work/out" ] || fail "pourvex-collect without --mqtt wrote to standard output"
grep -q -- '--mqtt' "$work/err" || fail "pourvex-collect without --mqtt told: $(cat "$work/err")"

# The installed report: its name and version, a usage text with every option, the manual page
# naming each of them, and a usage error without a file.
reporter=$usr/bin/pourvex-report
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$reporter" --version) || fail "pourvex-report --version failed"
[ "$out" = "pourvex-report $version" ] || fail "pourvex-report --version printed '$out'"
help=$("$reporter" --help) || fail "pourvex-report --help failed"
for option in --batch --from --to --nominal --unit --json --pdf --help --version; do
  names_option "$help" "$option" || fail "pourvex-report --help does not name $option"
done
page=$(rendered pourvex-report)
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  names_option "$page" "$option" || fail "pourvex-report.1 does not name $option"
done
status=0
"$reporter" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "pourvex-report without a file ended with status $status"
[ ! -s "$work/out" ] || fail "pourvex-report without a file wrote to standard output"
grep -q "no fills file given" "$work/err" || fail "pourvex-report without a file told: $(cat "$work/err")"

# The installed logger answers --version and --help without a display.
logger=$usr/bin/pourvex-datalogger
cd "$work"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$logger" --version) || fail "--version failed"
[ "$out" = "pourvex-datalogger $version" ] || fail "--version printed '$out'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$logger" --help) || fail "--help failed"
for option in --workdir --user-workdir --headless --port --output-dir --autosave --no-log --help --version; do
  [[ $out == *"$option"* ]] || fail "--help does not name $option"
done

# An unknown option: a message on standard error, nothing on standard output, status 2.
status=0
env -u DISPLAY -u QT_QPA_PLATFORM "$logger" --no-such-option >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "unknown option ended with status $status"
[ ! -s "$work/out" ] || fail "unknown option wrote to standard output"
grep -q "unknown option '--no-such-option'" "$work/err" || fail "unknown option message: $(cat "$work/err")"

# The simulator: its name and version, a usage text, and the manual page naming every option that
# usage text does.
simulator=$usr/bin/pourvex-machine-sim
out=$("$simulator" --version) || fail "pourvex-machine-sim --version failed"
[ "$out" = "pourvex-machine-sim $version" ] || fail "pourvex-machine-sim --version printed '$out'"
help=$("$simulator" --help) || fail "pourvex-machine-sim --help failed"
for option in --rate --seed --noise --help --version; do
  names_option "$help" "$option" || fail "pourvex-machine-sim --help does not name $option"
done
page=$(rendered pourvex-machine-sim)
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  names_option "$page" "$option" || fail "pourvex-machine-sim.1 does not name $option"
done

# Starts the installed logger on the offscreen platform with the given arguments from an empty
# directory, ends it with SIGTERM once it handles that signal (closing saves the settings), and
# checks that it ended with status 0, that "Settings.ini" and the default output directory are in
# the expected working directory (created by the logger) and that the start directory stays empty.
catches_term() {
  local mask
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (( (16#$mask >> 14) & 1 ))
}
check_workdir() {
  local expected=$1
  shift
  [ ! -e "$expected" ] || fail "$expected exists before the start"
  rm -rf "$work/start"
  mkdir "$work/start"
  cd "$work/start"
  QT_QPA_PLATFORM=offscreen "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 600); do
    catches_term && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  catches_term || fail "the logger did not come up: $(cat "$work/err")"
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  cd "$work"
  [ "$status" -eq 0 ] || fail "the logger ended with status $status: $(cat "$work/err")"
  [ -f "$expected/Settings.ini" ] || fail "no Settings.ini in $expected"
  grep -q "^OutputPath=.*$expected/" "$expected/Settings.ini" ||
    fail "the default output directory is not $expected: $(grep OutputPath "$expected/Settings.ini")"
  [ -z "$(ls -A "$work/start")" ] || fail "the logger wrote into the directory it was started in"
}

# --workdir: a missing directory, two levels deep.
check_workdir "$work/new/dir" "$logger" --workdir "$work/new/dir"
# --user-workdir, as the menu entry starts it: the folder under XDG_DATA_HOME, else under HOME.
check_workdir "$work/xdg/pourvex-datalogger" env XDG_DATA_HOME="$work/xdg" "$logger" --user-workdir
mkdir "$work/home"
check_workdir "$work/home/.local/share/pourvex-datalogger" \
  env -u XDG_DATA_HOME HOME="$work/home" "$logger" --user-workdir

echo "install check passed"
