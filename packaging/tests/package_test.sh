#!/usr/bin/env bash
# The package suite: what a user and an administrator do with the installer
# and the zip, under Wine, in a Wine prefix and on an X display (Xvfb) of its
# own. Needs the "package" and "package_probe" targets of BUILD_DIR built.
#   packaging/tests/package_test.sh BUILD_DIR [CASE...]
# Prints "PASS case" or "FAIL case" (with what was not so) for every case,
# the silent-install times, and exits non-zero when a case failed.
set -uo pipefail

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

build=$(cd "$1" && pwd)
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^#define KORVEL_VERSION "\(.*\)"$/\1/p' "$build/generated/korvel_version.h")
installer="$build/korvel-$version-setup.exe"
zip="$build/korvel-$version-windows-x64.zip"
probe="$build/packaging/package_probe.exe"
work="$build/package-test"

export WINEPREFIX="$build/wine-package-prefix"
export WINEDEBUG=-all
# No Mono or Gecko prompts, and no menu entries on the Linux desktop for the
# installer's shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset KORVEL_HOME KORVEL_STATUS KORVEL_HIDDEN

for f in "$installer" "$zip" "$probe"; do
  [ -f "$f" ] || { echo "FAIL setup: $f is missing (build the package and package_probe targets)"; exit 1; }
done
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1
  # Without a window manager Wine stalls about 2 s on every window it
  # destroys, which a quitting Korvel does three times; a virtual desktop
  # avoids that. It takes effect once wineserver has ended.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
  wineserver -w
fi
# Wine passes for Windows 7 unless told otherwise, and the installer wants
# Windows 10 version 1703 or later.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1

winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
localapp=$(winvar LOCALAPPDATA)
appdata=$(winvar APPDATA)
localapp_unix=$(winepath -u "$localapp" 2>/dev/null)
appdata_unix=$(winepath -u "$appdata" 2>/dev/null)
# Every folder the cases remove lies below these two.
if [ -z "$localapp" ] || [ -z "$appdata" ] || [[ "$localapp_unix" != "$WINEPREFIX"/* ]] ||
   [[ "$appdata_unix" != "$WINEPREFIX"/* ]]; then
  echo "FAIL setup: Wine's folders are unknown (LOCALAPPDATA '$localapp', APPDATA '$appdata')"
  exit 1
fi
inst_win="$localapp\\Programs\\Korvel"
exe_win="$inst_win\\korvel.exe"
inst="$localapp_unix/Programs/Korvel"
home="$appdata_unix/Korvel"
shortcut_win="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Korvel.lnk"
shortcut="$appdata_unix/Microsoft/Windows/Start Menu/Programs/Korvel.lnk"
run_key='Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel'
# What Korvel writes for one port, so that Korvel's own save on quitting
# leaves the same bytes.
settings_text='{"version":1,"ports":[{"id":1,"name":"Loop A","enabled":true,"filters":{"clock":false,"sense":false,"sysex":false,"channels":65535},"joins":[]}],"guard":{"enabled":true,"maxRate":5000,"autoReopen":true},"closeToTray":true,"trayHintShown":false,"ui":{}}'

only=("$@")
passed=0
failed=0
case_failed=0
install_times=()
korvel_pids=()

# expect WHAT COMMAND...: a non-zero status of COMMAND fails the current case.
expect() {
  if ! "${@:2}"; then
    echo "  not so: $1"
    case_failed=1
  fi
}

run_case() {
  if [ ${#only[@]} -gt 0 ] && [[ " ${only[*]} " != *" $1 "* ]]; then return; fi
  case_failed=0
  "$1"
  if [ $case_failed -eq 0 ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    failed=$((failed + 1))
  fi
}

probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
reg_text() { probe reg "$1" "$2"; }
has_reg_text() { wine "$probe" reg "$1" "$2" >/dev/null 2>&1; }
equal() { [ "$1" = "$2" ] || { echo "    got:      $1"; echo "    expected: $2"; return 1; }; }
no() { ! "$@"; }

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }

# install ARGS...: a silent install, timed when no Korvel runs.
install() {
  local timed=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  wine "$installer" /S "$@" >/dev/null 2>&1
  local rc=$?
  t1=$(date +%s.%N)
  [ "$timed" = timed ] && install_times+=("$(elapsed "$t0" "$t1")")
  return $rc
}

# uninstall ARGS...: through a batch file, so that "_?=" reaches the
# uninstaller unquoted and it finishes before Wine returns; its exit code is
# the uninstaller's. UNINSTALL_FROM names another install folder.
uninstall() {
  local bat="$WINEPREFIX/drive_c/korvel-uninstall.bat" from=${UNINSTALL_FROM:-$inst_win}
  printf '"%s\\uninstall.exe" /S %s _?=%s\r\nexit /b %%errorlevel%%\r\n' "$from" "$*" "$from" >"$bat"
  wine cmd /c 'C:\korvel-uninstall.bat' >/dev/null 2>&1
}

# start_korvel [KORVEL_HOME]: starts the installed Korvel in the background
# and waits for its window; its process id is the last of korvel_pids.
start_korvel() {
  if [ $# -gt 0 ]; then
    KORVEL_HOME="$1" wine "$exe_win" >/dev/null 2>&1 &
  else
    wine "$exe_win" >/dev/null 2>&1 &
  fi
  korvel_pids+=($!)
  wine "$probe" window 30 >/dev/null 2>&1
}

quit_korvel() { wine "$exe_win" --quit >/dev/null 2>&1; }

# ended PID SECONDS: the process has ended within the time.
ended() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
running() { kill -0 "$1" 2>/dev/null; }

# wait_for SECONDS COMMAND...: COMMAND succeeds within the time.
wait_for() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    "${@:2}" && return 0
    sleep 0.1
  done
  return 1
}

# "path sha256" of every file below a folder, sorted, without the
# uninstaller and its log that only the installer adds.
listing() {
  (cd "$1" && find . -type f ! -name uninstall.exe ! -name uninstall.log -exec sha256sum {} + |
    awk '{print $2, $1}' | sort)
}

# listing's lines of files that are not of the package.
others() { grep -v -F -f <(listing "$build/packaging/stage/Korvel" | awk '{print $1 " "}'); }

# The page the build bundled, as opposed to the placeholder.
is_the_bundled_page() {
  cmp -s "$1" "$repo/web/dist/index.html" && ! cmp -s "$1" "$repo/resources/web-placeholder/index.html"
}

fresh_state() {
  quit_korvel
  rm -rf "$inst" "$home" "$shortcut"
  wine reg delete "HKCU\\$uninstall_key" /f >/dev/null 2>&1
  wine reg delete "HKCU\\$run_key" /v Korvel /f >/dev/null 2>&1
}

write_settings() {
  mkdir -p "$home"
  printf '%s' "$settings_text" >"$home/settings.json"
}

installer_is_small_and_carries_the_version() {
  local size
  size=$(stat -c %s "$installer")
  echo "  installer: $size bytes"
  expect "the installer is under 3 MB" test "$size" -lt $((3 * 1024 * 1024))
  expect "the installer's version resource is the project's version" \
    equal "$(probe version "$(winepath -w "$installer" 2>/dev/null)")" "$version.0"
}

silent_install_puts_every_file_in_place() {
  fresh_state
  expect "the silent install succeeds" install timed
  expect "the installed files are the packaged ones" equal "$(listing "$inst")" "$(listing "$build/packaging/stage/Korvel")"
  expect "the uninstaller is installed" test -f "$inst/uninstall.exe"
  expect "the installed page is the bundled one, not the placeholder" is_the_bundled_page "$inst/web/index.html"
  expect "the Start-menu shortcut starts korvel.exe" equal "$(probe shortcut "$shortcut_win")" "$exe_win"
  expect "the uninstall entry names Korvel" equal "$(reg_text "$uninstall_key" DisplayName)" "Korvel"
  expect "the uninstall entry has the version" equal "$(reg_text "$uninstall_key" DisplayVersion)" "$version"
  expect "the uninstall entry has the publisher" equal "$(reg_text "$uninstall_key" Publisher)" "Korvel"
  expect "the uninstall entry has the icon" equal "$(reg_text "$uninstall_key" DisplayIcon)" "$exe_win,0"
  expect "the uninstall entry starts the uninstaller" \
    equal "$(reg_text "$uninstall_key" UninstallString)" "\"$inst_win\\uninstall.exe\""
  expect "no Run value unless chosen" no has_reg_text "$run_key" Korvel
  expect "a silent install does not start Korvel" wine "$probe" no-window 0
  expect "korvel.exe's version resource is the project's version" \
    equal "$(probe version "$exe_win")" "$version.0"
  expect "the installed Korvel starts" start_korvel
  expect "--quit succeeds" quit_korvel
  expect "the installed Korvel has quit" ended "${korvel_pids[-1]}" 5
}

run_value_only_when_chosen() {
  local expected="\"$exe_win\" --tray"
  local options outcome
  # Each install runs over the one before, as an administrator's would.
  while read -r options outcome; do
    [ "$options" = "-" ] && options=""
    expect "install $options succeeds" install timed $options
    if [ "$outcome" = absent ]; then
      expect "no Run value after install '$options'" no has_reg_text "$run_key" Korvel
    else
      expect "the Run value after install '$options'" equal "$(reg_text "$run_key" Korvel)" "$expected"
    fi
  done <<'EOF'
- absent
/AUTOSTART=1 written
- written
/AUTOSTART=0 absent
EOF
  # Korvel's own switch (tray menu, page) must write the very same value,
  # or each would take the other's entry for a different one.
  local status_win='C:\korvel-status\status.json'
  local status="$WINEPREFIX/drive_c/korvel-status/status.json"
  mkdir -p "$(dirname "$status")"
  rm -f "$status" "$status.cmd"
  KORVEL_STATUS="$status_win" wine "$exe_win" >/dev/null 2>&1 &
  korvel_pids+=($!)
  expect "Korvel starts with a status file" wait_for 30 test -f "$status"
  printf '{"cmd":"settings","autostart":true}\n' >"$status.cmd"
  expect "Korvel writes its Run value" wait_for 10 has_reg_text "$run_key" Korvel
  expect "Korvel's own Run value is the installer's" equal "$(reg_text "$run_key" Korvel)" "$expected"
  expect "--quit succeeds" quit_korvel
  wine reg delete "HKCU\\$run_key" /v Korvel /f >/dev/null 2>&1
  rm -rf "$home"
}

upgrade_stops_when_korvel_does_not_quit() {
  expect "Korvel runs" start_korvel
  local hung=${korvel_pids[-1]}
  echo "stale" >"$inst/web/index.html"
  # A stopped process answers no message, as a hung one would.
  kill -STOP "$hung"
  install untimed
  local rc=$?
  kill -CONT "$hung"
  expect "the installer fails with code 3" equal "$rc" 3
  expect "the files of the running Korvel are left alone" equal "$(cat "$inst/web/index.html")" "stale"
  expect "--quit succeeds once Korvel answers again" quit_korvel
  expect "Korvel has quit" ended "$hung" 5
  expect "the next install succeeds" install timed
}

upgrade_over_a_running_korvel() {
  write_settings
  local before
  before=$(sha256sum <"$home/settings.json")
  expect "Korvel runs before the upgrade" start_korvel
  local old=${korvel_pids[-1]}
  echo "stale" >"$inst/web/index.html"
  # A file an older page had: its install wrote it down.
  echo "stale" >"$inst/web/left-from-an-older-page.js"
  printf 'F web\\left-from-an-older-page.js\r\n' | iconv -t UTF-16LE >>"$inst/uninstall.log"
  rm -f "$inst/LICENSE.txt"
  local t0 t1
  t0=$(date +%s.%N)
  expect "the upgrade succeeds" install untimed
  t1=$(date +%s.%N)
  echo "  upgrade over a running Korvel: $(elapsed "$t0" "$t1") s"
  expect "the running Korvel has quit" ended "$old" 5
  expect "the files are replaced" equal "$(listing "$inst")" "$(listing "$build/packaging/stage/Korvel")"
  expect "the settings file is unchanged" equal "$(sha256sum <"$home/settings.json")" "$before"
  expect "Korvel starts again" start_korvel
  expect "--quit succeeds" quit_korvel
  expect "the upgraded Korvel has quit" ended "${korvel_pids[-1]}" 5
}

launch_starts_korvel_after_the_install() {
  expect "install /LAUNCH=1 succeeds" install timed /LAUNCH=1
  expect "Korvel runs after the install" wine "$probe" window 30
  expect "--quit succeeds" quit_korvel
  expect "Korvel has quit" wine "$probe" no-window 5
}

quit_leaves_other_home_folders_alone() {
  local other='C:\korvel-other-home'
  # The default home's window is already there, so the other Korvel is
  # known to run once it writes its own status file.
  local other_status="$WINEPREFIX/drive_c/korvel-other-home/status.json"
  rm -f "$other_status"
  expect "Korvel of the default home runs" start_korvel
  local mine=${korvel_pids[-1]}
  KORVEL_HOME="$other" KORVEL_STATUS="$other\status.json" wine "$exe_win" >/dev/null 2>&1 &
  korvel_pids+=($!)
  local theirs=${korvel_pids[-1]}
  expect "Korvel of another home writes its status file" wait_for 30 test -f "$other_status"
  expect "Korvel of another home runs" running "$theirs"
  expect "--quit for the other home succeeds" env KORVEL_HOME="$other" wine "$exe_win" --quit
  expect "the other home's Korvel has quit" ended "$theirs" 5
  expect "the default home's Korvel still runs" running "$mine"
  expect "--quit for the default home succeeds" quit_korvel
  expect "the default home's Korvel has quit" ended "$mine" 5
  expect "--quit with no Korvel running succeeds" quit_korvel
}

silent_uninstall_keeps_the_settings() {
  expect "install with autostart succeeds" install timed /AUTOSTART=1
  write_settings
  local before
  before=$(sha256sum <"$home/settings.json")
  expect "Korvel runs before the uninstall" start_korvel
  local old=${korvel_pids[-1]}
  uninstall
  expect "the running Korvel has quit" ended "$old" 5
  # With "_?=" the uninstaller runs from the folder and cannot remove
  # itself; everything else must be gone.
  expect "the program's files are removed" equal "$(listing "$inst" 2>/dev/null)" ""
  expect "the shortcut is removed" no test -e "$shortcut"
  expect "the uninstall entry is removed" no has_reg_text "$uninstall_key" DisplayName
  expect "the Run value is removed" no has_reg_text "$run_key" Korvel
  expect "the settings file is kept unchanged" equal "$(sha256sum <"$home/settings.json")" "$before"
}

uninstall_removes_the_settings_only_when_asked() {
  expect "install succeeds" install timed
  write_settings
  uninstall /REMOVESETTINGSX
  local rc=$?
  expect "/REMOVESETTINGSX is refused with code 2" equal "$rc" 2
  expect "a refused uninstall leaves the program" test -f "$inst/korvel.exe"
  expect "a refused uninstall leaves the settings" test -f "$home/settings.json"
  expect "the uninstall with /REMOVESETTINGS=0 succeeds" uninstall /REMOVESETTINGS=0
  expect "the program's files are removed" equal "$(listing "$inst" 2>/dev/null)" ""
  expect "/REMOVESETTINGS=0 keeps the settings" test -f "$home/settings.json"
  expect "install succeeds" install timed
  uninstall /REMOVESETTINGS
  expect "the program's files are removed" equal "$(listing "$inst" 2>/dev/null)" ""
  expect "the settings folder is removed" no test -e "$home"
}

installer_refuses_options_it_does_not_understand_and_old_windows() {
  fresh_state
  local options rc
  for options in /AUTOSTART=yes /AUTOSTART /AUTOSTARTX=1 /LAUNCH=2; do
    install untimed "$options"
    rc=$?
    expect "install $options is refused with code 2" equal "$rc" 2
  done
  # Wine reports the Windows version it is told to, per program.
  local version_key="HKCU\\Software\\Wine\\AppDefaults\\$(basename "$installer")"
  wine reg add "$version_key" /v Version /d win81 /f >/dev/null 2>&1
  install untimed
  rc=$?
  wine reg delete "$version_key" /f >/dev/null 2>&1
  expect "an install on Windows 8.1 is refused with code 4" equal "$rc" 4
  expect "a refused install changes nothing" no test -e "$inst"
}

# An administrator's /D= may name a folder that holds other things.
install_into_a_folder_of_other_files_keeps_them() {
  fresh_state
  local project_win='C:\korvel-project' project="$WINEPREFIX/drive_c/korvel-project"
  rm -rf "$project"
  mkdir -p "$project/web" "$project/docs"
  echo "mine" >"$project/web/mine.html"
  echo "notes" >"$project/notes.txt"
  echo "plan" >"$project/docs/plan.txt"
  local before
  before=$(listing "$project")
  expect "the install into the folder succeeds" install timed "/D=$project_win"
  expect "Korvel is in the folder" test -f "$project/korvel.exe"
  expect "the folder's own files are kept" equal \
    "$(listing "$project" | others)" "$before"
  UNINSTALL_FROM=$project_win uninstall
  expect "the uninstall leaves exactly the folder's own files" equal "$(listing "$project")" "$before"
  expect "the uninstall keeps the folders that hold them" test -d "$project/web"
  wine reg delete "HKCU\\$uninstall_key" /f >/dev/null 2>&1

  # A file of the same name as one of Korvel's is not overwritten.
  rm -f "$project/uninstall.exe" "$project/uninstall.log"
  echo "their licence" >"$project/LICENSE.txt"
  install untimed "/D=$project_win"
  local rc=$?
  expect "an install over a file that is not Korvel's is refused with code 5" equal "$rc" 5
  expect "the file is unchanged" equal "$(cat "$project/LICENSE.txt")" "their licence"
  expect "nothing of Korvel's was installed" no test -e "$project/korvel.exe"
  rm -rf "$project"
}

zip_holds_the_installers_files() {
  fresh_state
  expect "install succeeds" install timed
  rm -rf "$work/zip"
  mkdir -p "$work/zip"
  expect "the zip unpacks" unzip -q "$zip" -d "$work/zip"
  expect "the zip's Korvel folder holds the installed files" equal "$(listing "$work/zip/Korvel")" "$(listing "$inst")"
  expect "the zip's page is the bundled one" is_the_bundled_page "$work/zip/Korvel/web/index.html"
  expect "the zip holds nothing beside its Korvel folder" equal "$(ls "$work/zip")" "Korvel"
}

mkdir -p "$work"
run_case installer_is_small_and_carries_the_version
run_case silent_install_puts_every_file_in_place
run_case run_value_only_when_chosen
run_case upgrade_stops_when_korvel_does_not_quit
run_case upgrade_over_a_running_korvel
run_case launch_starts_korvel_after_the_install
run_case quit_leaves_other_home_folders_alone
run_case silent_uninstall_keeps_the_settings
run_case uninstall_removes_the_settings_only_when_asked
run_case installer_refuses_options_it_does_not_understand_and_old_windows
run_case install_into_a_folder_of_other_files_keeps_them
run_case zip_holds_the_installers_files
fresh_state

for pid in "${korvel_pids[@]}"; do
  running "$pid" && kill "$pid" 2>/dev/null
done
if [ ${#install_times[@]} -gt 0 ]; then
  median=$(printf '%s\n' "${install_times[@]}" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
  echo "silent install: median $median s over ${#install_times[@]} installs (${install_times[*]})"
fi
echo "package: $passed passed, $failed failed"
[ $failed -eq 0 ]
