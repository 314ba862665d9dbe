#!/bin/bash
# The desktop application on a real X server: Xvfb with a window manager
# (openbox) and a panel that hosts a tray (trayer). Starts sorvanta, waits
# for its tray icon, clicks it with xdotool and checks that the window
# appears at the place computed beside the tray, that a query typed into it
# lists the files of a temporary tree (the folder scope given on its command
# line), that Enter on a clicked row asks the default program (a stand-in) to
# open that file, that a second click and a
# click elsewhere hide it, that a second start ends at once and leaves the
# window hidden, and that the menu's Exit ends the process with code 0. A
# second start over the cache the first wrote lists a file made since (the
# run behind the restored index) and one made while it is open (live). Then,
# with the panel gone (no tray), that the window opens centred at start and
# that starting the program again brings it back after it was hidden.
#   desktop_end_to_end.sh SORVANTA [SCREENSHOT.png]
# With SORVANTA_SCREENSHOTS set to a folder, the window with results is
# written there once per detail selection (window-results-<detail>.png).
# Exits 77 (skipped) only where Xvfb is missing or cannot start.
set -uo pipefail
app="$1"
shot="${2:-}"
for tool in Xvfb openbox trayer xdotool xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (bash scripts/install-deps.sh test installs the desktop test rig)"
        exit 77
    fi
done

work=$(mktemp -d /tmp/sorvanta-desktop-XXXXXX)
mkdir -p "$work/run" "$work/config" "$work/cache" "$work/data"
chmod 700 "$work/run"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- application output"; cat "$work/app.log" 2>/dev/null
    exit 1
}
# Polls `condition` every 0.1 s for up to `seconds` (a bound, not a timing).
wait_for() {
    local seconds=$1; shift
    local tries=$((seconds * 10))
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# Xvfb picks a free display itself and writes its number (two runs on one
# machine cannot take the same one). It keeps running as it is when its last
# client leaves (-noreset): the readiness probe below is such a client, and
# a server resetting just then is no place for the next one to connect.
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || { echo "SKIP: Xvfb could not start: $(tail -n 3 "$work/xvfb.log")"; exit 77; }
export DISPLAY=":$(head -n1 "$work/display")"
if ! wait_for 20 xwininfo -root; then
    echo "SKIP: Xvfb could not start: $(tail -n 3 "$work/xvfb.log")"
    exit 77
fi

export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" HOME="$work"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# The panel docks its tray once the window manager runs: start it after.
wait_for 60 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "the window manager did not start: $(tail -n 3 "$work/openbox.log") (X server: $(tail -n 3 "$work/xvfb.log"))"
trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    --SetDockType true --SetPartialStrut true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=($trayer_pid)
panel_up() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }
panel_gone() { ! panel_up; }
wait_for 60 panel_up || fail "the tray panel did not appear: $(tail -n 3 "$work/trayer.log")"
socket="$work/run/Sorvanta.SingleInstance.socket"

# The files the query finds, of several kinds, sizes and dates.
tree="$work/tree"
mkdir -p "$tree/Projects/budget photos" "$tree/Music" "$tree/Archive"
printf 'notes\n' >"$tree/Projects/budget-notes.txt"
head -c 1536 /dev/zero >"$tree/Projects/budget-2026.ods"
head -c 250000 /dev/zero >"$tree/Projects/budget-summary.pdf"
head -c 3200000 /dev/zero >"$tree/Music/budget-talk.mp3"
head -c 52000 /dev/zero >"$tree/Archive/budget-2025.zip"
touch -d '2026-03-14 09:26' "$tree/Projects/budget-2026.ods"
touch -d '2025-11-02 17:45' "$tree/Archive/budget-2025.zip"
touch -d '2026-06-30 08:05' "$tree/Music/budget-talk.mp3"
# The desktop's default programs: a stand-in that notes what it opens.
opened="$work/opened.txt"
sh "$(dirname "$0")/stand_in_opener.sh" "$work/config" "$work/data" "$opened"

"$app" --scope-folder="$tree" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

# The docked icon: a child window of the panel named after the application.
icon_line() { xwininfo -root -tree | grep -m1 '"Sorvanta": ("sorvanta" "Sorvanta")'; }
# Waits for the icon and sets its place and centre (cx, cy).
locate_icon() {
    wait_for 60 icon_line || fail "no tray icon appeared"
    # "   0x600006 "Sorvanta": ("sorvanta" "Sorvanta")  22x26+0+0  +1577+973"
    read -r icon_w icon_h icon_x icon_y < <(icon_line | sed -E 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/')
    cx=$((icon_x + icon_w / 2)); cy=$((icon_y + icon_h / 2))
    echo "tray icon at ${icon_x},${icon_y} ${icon_w}x${icon_h}"
}
locate_icon

# Where the window belongs: over the icon, above the 28-pixel bottom panel,
# 8 pixels inside the work area (0,0 1600x972), 500 x 646 at 96 DPI.
want_x=$((cx - 250)); [ "$want_x" -ge 8 ] || want_x=8
[ $((want_x + 500)) -le $((1600 - 8)) ] || want_x=$((1600 - 8 - 500))
want_y=$((972 - 8 - 646))

shown() { xdotool search --onlyvisible --name '^Sorvanta$' | head -n1 | grep -q .; }
hidden() { ! shown; }
click_icon() { xdotool mousemove "$cx" "$cy" click 1; }

click_icon
wait_for 20 shown || fail "the window did not appear after a click on the tray icon"
window=$(xdotool search --onlyvisible --name '^Sorvanta$' | head -n1)
wait_for 5 bash -c "xwininfo -id $window | grep -q 'Absolute upper-left X:  $want_x\$'"
geometry=$(xwininfo -id "$window")
got_x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
got_y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
got_w=$(awk '/Width:/ {print $2}' <<<"$geometry")
got_h=$(awk '/Height:/ {print $2}' <<<"$geometry")
echo "window at ${got_x},${got_y} ${got_w}x${got_h}, expected ${want_x},${want_y} 500x646"
[ "$got_x,$got_y,$got_w,$got_h" = "$want_x,$want_y,500,646" ] || fail "the window is not at the computed place"

# Typing a query: the tree's five files and its folder are listed (rows of
# other places are outside the scope) once the index is ready.
xdotool type --delay 40 budget
wait_for 180 grep -q 'RefreshResults query="budget" .* shown=6$' "$work/app.log" ||
    fail "the query did not list the six items of the tree"
# The detail selector: six segments 78 pixels wide at 96 DPI from (16, 166)
# in the window. The first row is centred at (116, 225).
details=(extension size path created modified changed)
if [ -n "${SORVANTA_SCREENSHOTS:-}" ] && command -v import >/dev/null; then
    for j in 0 1 2 3 4 5; do
        xdotool mousemove $((got_x + 16 + 78 * j + 39)) $((got_y + 180)) click 1
        sleep 1  # sizes and dates come from a background read
        import -window "$window" "$SORVANTA_SCREENSHOTS/window-results-${details[$j]}.png" || true
    done
    xdotool mousemove $((got_x + 16 + 78 * 2 + 39)) $((got_y + 180)) click 1
fi
if [ -n "$shot" ] && command -v import >/dev/null; then
    sleep 0.5
    import -window root "$shot" || true
fi

# Narrowing to one file, clicking its row and pressing Enter: the default
# program is asked to open exactly that file, and the window stays.
xdotool type --delay 40 -- -notes
wait_for 60 grep -q 'RefreshResults query="budget-notes" .* shown=1$' "$work/app.log" ||
    fail "the narrowed query did not list the one file"
xdotool mousemove $((got_x + 116)) $((got_y + 225)) click 1
sleep 0.3
xdotool key Return
wait_for 30 grep -qx "$tree/Projects/budget-notes.txt" "$opened" ||
    fail "Enter did not open the file with the default program: $(cat "$opened" 2>/dev/null)"
shown || fail "the window hid when the file was opened"
sleep 2.2  # opening holds the window open against deactivation for 2 s

click_icon
wait_for 20 hidden || fail "a second click on the tray icon did not hide the window"
sleep 0.3  # past the swallow window of the click before
click_icon
wait_for 20 shown || fail "the window did not come back on the next click"
xdotool mousemove 300 300 click 1
wait_for 20 hidden || fail "a click elsewhere did not hide the window"

# A second start ends at once with code 0 and leaves the first running, its
# window hidden: with a tray the running instance ignores the request (the
# second start ends only after the running one has acted on it).
[ -S "$socket" ] || fail "the running instance does not listen on $socket"
timeout 60 "$app" >"$work/second.log" 2>&1
second=$?
[ "$second" -eq 0 ] || fail "a second instance ended with $second"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended when a second one started"
sleep 0.5  # let a wrongly mapped window reach the X server
hidden || fail "a second start showed the window although there is a tray"

# Exit from the tray menu: its last item.
exit_from_tray() {
    xdotool mousemove "$cx" "$cy" click 3
    sleep 1
    xdotool key Up Return
    wait_for 30 bash -c "! kill -0 $app_pid" || fail "Exit did not end the application"
    wait "$app_pid"
    local code=$?
    [ "$code" -eq 0 ] || fail "the application ended with code $code"
    [ ! -e "$socket" ] || fail "the socket outlived the instance"
}
exit_from_tray

# A later start over the cache that run wrote, with a file made since: the
# restored index answers and the run behind it lists the new file, with no
# "Re-Index"; then, where the process may follow the drive (CAP_SYS_ADMIN),
# a file made while the window is open is listed by a live update.
ls "$XDG_CACHE_HOME"/Sorvanta/Cache/index-*-with-dirs.bin >/dev/null 2>&1 || fail "the first run wrote no cache"
printf 'since\n' >"$tree/Projects/budget-made-since.txt"
"$app" --scope-folder="$tree" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
locate_icon
click_icon
wait_for 20 shown || fail "the window did not appear after a click on the tray icon"
window=$(xdotool search --onlyvisible --name '^Sorvanta$' | head -n1)
xdotool type --delay 40 budget
wait_for 180 grep -q 'RefreshResults query="budget" .* shown=7$' "$work/app.log" ||
    fail "the file made after the cache was written was not listed"
capEff=$(awk '/^CapEff/ {print $2}' /proc/self/status)
if (((16#$capEff >> 21) & 1)); then
    printf 'while\n' >"$tree/Music/budget-made-while.txt"
    wait_for 30 grep -q 'RefreshResults query="budget" .* shown=8$' "$work/app.log" ||
        fail "the file made while the window was open was not listed"
else
    echo "skipped: following the drive live needs CAP_SYS_ADMIN"
fi
if [ -n "${SORVANTA_SCREENSHOTS:-}" ] && command -v import >/dev/null; then
    sleep 0.5
    import -window "$window" "$SORVANTA_SCREENSHOTS/window-brought-up-to-date.png" || true
fi
exit_from_tray

# No tray: the window opens at start, centred in the whole screen (the panel
# and its reserved strip are gone), and a second start brings it back.
kill "$trayer_pid"
wait_for 20 panel_gone || fail "the tray panel did not go"
xdotool mousemove 800 500
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 60 shown || fail "with no tray the window was not shown at start"
window=$(xdotool search --onlyvisible --name '^Sorvanta$' | head -n1)
want_x=$(((1600 - 500) / 2)); want_y=$(((1000 - 646) / 2))
wait_for 5 bash -c "xwininfo -id $window | grep -q 'Absolute upper-left Y:  $want_y\$'"
geometry=$(xwininfo -id "$window")
got_x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
got_y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
echo "no tray: window at ${got_x},${got_y}, expected ${want_x},${want_y}"
[ "$got_x,$got_y" = "$want_x,$want_y" ] || fail "with no tray the window is not centred"
xdotool mousemove 100 100 click 1
wait_for 20 hidden || fail "with no tray a click elsewhere did not hide the window"
wait_for 20 test -S "$socket" || fail "the running instance does not listen on $socket"
timeout 60 "$app" >"$work/second.log" 2>&1
second=$?
[ "$second" -eq 0 ] || fail "a second instance ended with $second"
wait_for 20 shown || fail "with no tray a second start did not bring the window back"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended when a second one started"
echo "desktop end to end: passed"
