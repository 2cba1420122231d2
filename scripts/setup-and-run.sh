#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the ORBEL ZEVRA Debian package,
# installs it with apt-get and starts the application.
# On a desktop the window simply opens. Without a display the app starts on a
# virtual display (Xvfb) and a screenshot of its window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
rm -f build/release/orbel-zevra_*.deb
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls "$PWD"/build/release/orbel-zevra_*.deb)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --reinstall "$deb" >/dev/null
echo "Installed $(basename "$deb"): /usr/bin/orbel-zevra and the product files (dpkg -L orbel-zevra lists them)."

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec /usr/bin/orbel-zevra
fi

shot=${ORBEL_ZEVRA_SCREENSHOT:-$PWD/build/orbel-zevra-window.png}
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$app_pid" "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb /usr/bin/orbel-zevra &
app_pid=$!
sleep 3
window=$(DISPLAY=$display xdotool search --name '^ORBEL ZEVRA$' 2>/dev/null | tail -n 1)
DISPLAY=$display import -window "${window:-root}" "$shot"
echo "No display here: ORBEL ZEVRA ran on the virtual display $display."
echo "Screenshot of its window: $shot"
echo "On a desktop, run orbel-zevra (or this script) to use it."
