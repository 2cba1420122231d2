#!/usr/bin/env bash
# install_purge.sh PACKAGE.deb
# install_purge.sh --check
#
# The Debian package, for real but out of the machine's way: its contents and
# lintian's verdict, then, in a private mount namespace over throw-away
# overlays of /etc, /usr, /var and /run, an install with apt-get (its logrotate
# rule checked by logrotate where it is installed), a scheduled setup by the
# installed helper, a scheduled run of the installed launcher as cron starts it
# (its record and the lines with the time in the log), Uninstall as the app
# runs it (after which
# `dpkg -V` finds every file of the package in place), a second setup,
# `apt-get remove` (the package's prerm runs the uninstall: the setup goes
# with the app) and `apt-get purge` (the state folders go), neither printing
# an ERROR line. Afterwards nothing of ours is left in the namespace.
#
# An installation of the package on this machine, set up or not, is not
# touched: in the namespace it is purged first (its view only), and outside
# the files of ours, the package's dpkg record and `dpkg -V` are the same
# before and after. In the namespace /run/systemd/system is hidden, so the
# test's setup schedules with an /etc/cron.d entry the real cron never sees,
# and nothing reaches the machine's systemd. The helper installs a cron entry
# only where a cron daemon runs: a stand-in (a copy of sleep named cron) runs
# among the namespace's own processes, and ends with them.
#
# --check says whether this machine can run the test (root, unshare, overlayfs,
# dpkg-deb, lintian, apt-get) and exits 1 with the reason when not. Needs root.
set -uo pipefail
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Everything of ours outside the homes: by name, in the system's folders.
ours() {
    find /etc /usr /var /opt -xdev \( -iname '*orbel*' -o -iname '*ORBEL ZEVRA*' \) \
        ! -path '/var/cache/apt/*' ! -path '/var/lib/dpkg/*' ! -path '/var/log/apt/*' \
        ! -path '/var/log/dpkg.log' -print 2>/dev/null | sort
}

# The files of ours byte for byte (type, mode, owner, size, time, content), the
# package's dpkg record and what `dpkg -V` says of it.
snapshot() {
    local path
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        stat -c '%n %F %a %U:%G %s %Y' -- "$path"
        if [ -f "$path" ] && [ ! -L "$path" ]; then sha256sum -- "$path"; fi
    done < <(ours)
    dpkg-query -s orbel-zevra 2>&1
    dpkg -V orbel-zevra 2>&1
}

# Whether dpkg has the package in any state but purged.
installed() {
    local status
    status=$(dpkg-query -W -f='${Status}' orbel-zevra 2>/dev/null) || return 1
    case $status in '' | *not-installed) return 1 ;; esac
}

# The system folders the namespace lays an overlay over.
OVERLAID=(/etc /usr /var /run)
# The namespace: its own mounts, none shared with the machine, and its own
# process ids, so that whatever is started in it ends with it.
NAMESPACE=(--mount --propagation private --pid --fork --mount-proc)

# Mounts an overlay over each of OVERLAID, its changes kept in TMP (in the
# caller's private mount namespace). A folder mounted below one of them is
# hidden by the overlay: what is written there stays in TMP as well.
mount_overlays() {
    local tmp=$1 dir name
    for dir in "${OVERLAID[@]}"; do
        name=${dir#/}
        mkdir -p "$tmp/$name/upper" "$tmp/$name/work" || return 1
        mount -t overlay overlay \
            -o "lowerdir=$dir,upperdir=$tmp/$name/upper,workdir=$tmp/$name/work" "$dir" || return 1
    done
}

check() {
    [ "$(id -u)" = 0 ] || fail "the package test must run as root (it installs and purges the package in a private mount namespace)"
    local tool
    for tool in unshare mount dpkg-deb lintian apt-get; do
        command -v "$tool" >/dev/null || fail "the package test needs $tool (Debian: util-linux, mount, dpkg, lintian, apt)"
    done
    local tmp
    tmp=$(mktemp -d /tmp/orbel-zevra-overlay-check.XXXXXX) || fail "cannot make a folder in /tmp"
    # A probe file in an overlay of /usr in a private namespace: seen inside,
    # never outside.
    # shellcheck disable=SC2016 # $1 is the inner shell's
    if ! unshare "${NAMESPACE[@]}" -- bash -c '
        mkdir -p "$1/upper" "$1/work" &&
        mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr &&
        touch /usr/.orbel-zevra-overlay-probe' _ "$tmp" 2>"$tmp.err" ||
        [ -e /usr/.orbel-zevra-overlay-probe ]; then
        local why
        why=$(cat "$tmp.err")
        rm -rf "$tmp" "$tmp.err"
        rm -f /usr/.orbel-zevra-overlay-probe
        fail "the package test needs a private mount namespace with overlayfs (unshare -m; mount -t overlay): ${why:-not available}"
    fi
    rm -rf "$tmp" "$tmp.err"
}

# Runs a command, its output (both streams) in the file OUT, one line a line
# (apt runs dpkg on a terminal, whose lines end in CR LF); fails with it shown
# when the command fails.
run_to() {
    local out=$1 what=$2 status=0
    shift 2
    "$@" >"$out" 2>&1 || status=$?
    sed -i 's/\r$//; s/\r/\n/g' "$out"
    if [ "$status" != 0 ]; then
        cat "$out" >&2
        fail "$what failed (status $status)"
    fi
}

# What our scripts said in OUT, indented.
show() {
    grep -E '^(Removed|The scheduled|No schedule|Nothing left|ERROR|orbel-zevra:)' "$1" | sed 's/^/    /'
}

# What apt, dpkg and our scripts print when something went wrong.
no_error_lines() {
    local out=$1 what=$2
    if grep -E 'ERROR|^E: |orbel-zevra: could not|not empty so not removed' "$out" >&2; then
        fail "$what printed the error lines above"
    fi
}

apt_quiet() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"
}

setup_by_helper() {
    local sources
    sources=$(printf 'bimcloud_saas|-|https://tenant.bimcloud.com|-' | base64 -w0)
    run_to "$1" "the installed helper" /usr/bin/orbel-zevra-collector-full-schedule-apply \
        --hour 8 --minute 15 --interval-hours 24 \
        --bimcloud-user graphisoft-id --bimcloud-pass - --client-code pkg --sources-b64 "$sources" \
        --collector-token 'secret token' \
        --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits
    local file
    for file in /etc/orbel-zevra-collector/full-config.json /etc/orbel-zevra-collector/full-last.env \
        /var/lib/orbel-zevra/System.keychain /var/lib/orbel-zevra/run-scheduled-collector \
        /etc/cron.d/orbel-zevra-collector-full; do
        [ -f "$file" ] || fail "the setup did not write $file"
    done
    [ "$(token)" = 'secret token' ] || fail "the token is not in the System keychain"
}

# A scheduled run of the installed launcher, as the cron entry starts it: its
# record (0644, readable by any user, valid JSON, the launcher's exit status)
# and its first and last lines in the log, each with the time; the token
# appears in neither. Nothing answers for the ingest endpoint here, so the
# audit is not delivered; the run ends within the collector's limits.
scheduled_run() {
    local log=/var/log/orbel-zevra-collector-full.log record=/var/lib/orbel-zevra-collector/last-run.json
    local status=0 stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z' meaning
    /bin/sh -c "/bin/bash /var/lib/orbel-zevra/run-scheduled-collector >>$log 2>&1" || status=$?
    [ -f "$record" ] || fail "the scheduled run left no record ($record)"
    [ "$(stat -c '%a %U' "$record")" = '644 root' ] ||
        fail "the record is not root's with mode 0644: $(stat -c '%a %U' "$record")"
    [ "$(stat -c '%a' "${record%/*}")" = 755 ] || fail "the record's folder is not 0755"
    if command -v setpriv >/dev/null; then
        setpriv --reuid=65534 --regid=65534 --clear-groups cat "$record" >/dev/null ||
            fail "another user cannot read the record"
    fi
    if command -v python3 >/dev/null; then
        python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if r["exit_status"] == int(sys.argv[2]) and r["record_version"] == 1 else 1)' \
            "$record" "$status" || fail "the record is not valid JSON with the run's exit status $status: $(cat "$record")"
    fi
    meaning=$(sed -n 's/^  "meaning": "\([a-z_]*\)",$/\1/p' "$record")
    [ -n "$meaning" ] || fail "the record names no meaning: $(cat "$record")"
    grep -qE "^$stamp scheduled run started\$" "$log" || fail "the log has no line of the run's start: $(cat "$log")"
    grep -qE "^$stamp scheduled run ended: $meaning \(exit status $status\)\$" "$log" ||
        fail "the log has no line of the run's end ($meaning, $status): $(cat "$log")"
    if grep -q 'secret token' "$record" "$log"; then
        fail "the token is in the record or the log"
    fi
    echo "    the run ended: $meaning (exit status $status)"
}

# What `orbel-zevra --status --json` says after that run, asked by another user
# without a display: the schedule installed, and the last run as its record
# says, a failed one among the problems; its exit status the one it reports.
status_after_run() {
    local record=/var/lib/orbel-zevra-collector/last-run.json answer status=0
    local as_nobody=()
    command -v setpriv >/dev/null && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "${as_nobody[@]}" /usr/bin/orbel-zevra --status --json) || status=$?
    command -v python3 >/dev/null || { echo "    python3 is missing: the status answer is not read"; return 0; }
    python3 - "$record" "$status" "$answer" <<'PY' || fail "orbel-zevra --status --json does not report the run (exit status $status): $answer"
import json, sys
record = json.load(open(sys.argv[1]))
status = json.loads(sys.argv[3])
codes = [p["code"] for p in status["problems"]]
ok = (status["installed"] and status["last_run"]["meaning"] == record["meaning"]
      and status["exit_status"] == int(sys.argv[2])
      and (record["meaning"] == "delivered" or "last_run_failed" in codes))
sys.exit(0 if ok else 1)
PY
    echo "    --status reports it (exit status $status)"
}

# The package's logrotate rule, as logrotate reads it (where it is installed).
logrotate_rule() {
    local rule=/etc/logrotate.d/orbel-zevra-collector-full out
    [ -f "$rule" ] || fail "the package did not install $rule"
    if ! command -v logrotate >/dev/null; then
        echo "    logrotate is not installed: its rule is not checked"
        return 0
    fi
    out=$(logrotate -d "$rule" 2>&1) || fail "logrotate refuses the package's rule: $out"
    grep -qi 'error' <<<"$out" && fail "logrotate reports an error in the package's rule: $out"
    echo "    logrotate reads the rule"
}

token() {
    /usr/libexec/orbel-zevra/security find-generic-password -a PKG@orbel-zevra-ingest \
        -s 'ORBEL ZEVRA Ingest' -w /var/lib/orbel-zevra/System.keychain 2>/dev/null
}

expect_no_setup() {
    local what=$1 path
    for path in /etc/orbel-zevra-collector /etc/cron.d/orbel-zevra-collector-full \
        /var/lib/orbel-zevra/run-scheduled-collector /var/lib/orbel-zevra-collector \
        /var/log/orbel-zevra-collector-full.log; do
        [ -e "$path" ] && fail "$what left $path"
    done
    if [ -x /usr/libexec/orbel-zevra/security ] && [ -n "$(token)" ]; then
        fail "$what left the token in the System keychain"
    fi
}

# The steps, in the private mount namespace. TMP holds the overlays' changes
# and the steps' output.
inside() {
    local deb=$1 tmp=$2 out
    mount_overlays "$tmp" || fail "cannot lay the overlays over ${OVERLAID[*]}"
    # The schedulers of the machine must not hear of the test's setup.
    rm -rf /run/systemd/system
    mkdir -p "$tmp/standin" || fail "cannot make the folder of the stand-in cron daemon"
    cp /bin/sleep "$tmp/standin/cron" || fail "cannot make the stand-in cron daemon"
    "$tmp/standin/cron" infinity </dev/null >/dev/null 2>&1 &
    out="$tmp/out"
    mkdir -p "$out"

    if installed; then
        echo "--- the installation of this machine, purged in the namespace only"
        run_to "$out/purge-existing" "dpkg --purge of the existing installation (in the namespace)" \
            dpkg --purge orbel-zevra
        show "$out/purge-existing"
        ! installed || fail "the existing installation is still there in the namespace"
    fi
    local baseline
    baseline=$(ours)

    echo "--- install"
    run_to "$out/install" "apt-get install" apt_quiet install "$deb"
    [ -x /usr/bin/orbel-zevra ] || fail "the app is not installed"
    local files conffiles
    files=$(dpkg -L orbel-zevra)
    conffiles=$(dpkg-query -W -f='${Conffiles}\n' orbel-zevra | awk '{print $1}')
    [ -z "$(dpkg -V orbel-zevra 2>&1)" ] || fail "dpkg -V after the install: $(dpkg -V orbel-zevra 2>&1)"

    logrotate_rule

    echo "--- a scheduled setup by the installed helper"
    setup_by_helper "$out/setup1"

    echo "--- a scheduled run of the installed launcher, as cron starts it"
    scheduled_run
    status_after_run

    echo "--- Uninstall, as the app runs it"
    run_to "$out/uninstall" "the installed uninstall script" /bin/sh -c \
        'chmod +x /usr/bin/orbel-zevra-collector-full-uninstall; /usr/bin/orbel-zevra-collector-full-uninstall'
    show "$out/uninstall"
    no_error_lines "$out/uninstall" "the uninstall"
    grep -qx 'The scheduled ORBEL ZEVRA Collector was removed.' "$out/uninstall" ||
        fail "the uninstall did not say it removed the schedule: $(cat "$out/uninstall")"
    expect_no_setup "the uninstall"
    local verify
    verify=$(dpkg -V orbel-zevra 2>&1)
    [ -z "$verify" ] || fail "dpkg -V after the uninstall finds the package changed: $verify"

    echo "--- a second setup, then remove"
    setup_by_helper "$out/setup2"
    run_to "$out/remove" "apt-get remove" apt_quiet remove orbel-zevra
    show "$out/remove"
    no_error_lines "$out/remove" "apt-get remove"
    grep -qx 'The scheduled ORBEL ZEVRA Collector was removed.' "$out/remove" ||
        fail "apt-get remove did not run the uninstall: $(cat "$out/remove")"
    # Its conffiles stay until the purge, as with every package.
    local path
    while IFS= read -r path; do
        grep -qxF "$path" <<<"$conffiles" && continue
        [ -f "$path" ] && fail "remove left the package's file $path"
    done <<<"$files"
    expect_no_setup "apt-get remove"

    echo "--- purge"
    run_to "$out/purge" "apt-get purge" apt_quiet purge orbel-zevra
    show "$out/purge"
    no_error_lines "$out/purge" "apt-get purge"
    ! installed || fail "the package is still known to dpkg after the purge"
    local left
    left=$(comm -13 <(printf '%s\n' "$baseline") <(ours) | sed '/^$/d')
    [ -z "$left" ] || fail "purge left files of ours: $left"
}

if [ "${1:-}" = --check ]; then
    check
    exit 0
fi
if [ "${1:-}" = --inside ]; then
    inside "$2" "$3"
    exit 0
fi

[ $# = 1 ] || fail "usage: install_purge.sh PACKAGE.deb | --check"
check
deb=$(realpath "$1")
[ -f "$deb" ] || fail "no package at $deb"

echo "--- contents"
contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read the package"
for path in ./usr/bin/orbel-zevra ./usr/libexec/orbel-zevra/orbel-zevra-root-runner \
    ./usr/libexec/orbel-zevra/security ./usr/libexec/orbel-zevra/orbel-zevra-keychain-reader \
    ./usr/libexec/orbel-zevra/orbel-zevra-keychain-agent ./usr/libexec/orbel-zevra/orbel-zevra-admin-check \
    ./usr/share/polkit-1/actions/example.orbel.zevra.policy \
    ./usr/share/applications/orbel-zevra.desktop ./usr/share/doc/orbel-zevra/copyright \
    ./usr/share/doc/orbel-zevra/changelog.gz ./usr/share/man/man1/orbel-zevra.1.gz \
    ./usr/share/man/man8/orbel-zevra-collector-full-schedule-apply.8.gz \
    ./usr/share/icons/hicolor/scalable/apps/orbel-zevra.svg ./etc/logrotate.d/orbel-zevra-collector-full; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
for size in 16 22 24 32 48 64 128 256; do
    grep -q " ./usr/share/icons/hicolor/${size}x${size}/apps/orbel-zevra.png\$" <<<"$contents" ||
        fail "the package lacks the ${size}x${size} icon"
done
grep -qE ' \./usr/(local|bin/(security|nc|osascript)$)|/Applications|/Library' <<<"$contents" &&
    fail "the package puts something in a generic or foreign place"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'qt6-qpa-plugins' <<<"$depends" || fail "the package does not depend on qt6-qpa-plugins: $depends"
[ "$(dpkg-deb -I "$deb" conffiles 2>/dev/null)" = /etc/logrotate.d/orbel-zevra-collector-full ] ||
    fail "the package's conffiles are not its logrotate rule: $(dpkg-deb -I "$deb" conffiles 2>&1)"
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qF 'cron | systemd-sysv' <<<"$recommends" ||
    fail "the package does not recommend a scheduler (cron | systemd-sysv): $recommends"

echo "--- lintian"
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
printf '%s\n' "$lintian_out"
grep -q '^E:' <<<"$lintian_out" && fail "lintian reports errors"

before=$(snapshot)
tmp=$(mktemp -d /tmp/orbel-zevra-package-test.XXXXXX) || fail "cannot make a folder in /tmp"
trap 'rm -rf "$tmp"' EXIT
unshare "${NAMESPACE[@]}" -- /bin/bash "$(realpath "$0")" --inside "$deb" "$tmp"
status=$?
rm -rf "$tmp"
[ "$status" = 0 ] || fail "the package test in the namespace failed (status $status)"

after=$(snapshot)
if [ "$after" != "$before" ]; then
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
    fail "the machine's own files of ours or its installation changed (above)"
fi
if installed; then
    verify=$(dpkg -V orbel-zevra 2>&1)
    [ -z "$verify" ] || echo "note: dpkg -V of this machine's installation, unchanged by the test: $verify"
    echo "package: installed, set up, uninstalled, removed and purged without a trace; this machine's own installation untouched"
else
    echo "package: installed, set up, uninstalled, removed and purged without a trace"
fi
