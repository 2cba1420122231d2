#!/usr/bin/env bash
# polkit_normal_user.sh OSASCRIPT SECURITY CONFIG_TOOL HELPER POLICY_IN SCENARIO_RUNNER SCENARIO
#                       NOT_ADMIN_SCENARIO ADMIN_CHECK
#
# A normal user whom polkit grants the product's two actions runs the schedule
# helper as root through the osascript stand-in (pkexec and the root runner),
# which writes the machine-wide pair and the System keychain; the same user
# then reads both keychain items back through the security stand-in (pkexec
# and the keychain reader). A second user without the grant gets "not found"
# for both, cannot run a command as root, and changes no file.
#
# The administrator check answers "can" for the granted user and "cannot" for
# the other, who presses Setup scheduled in the app and gets the one alert
# before any dialog, typing nothing.
#
# Then an administrator (a member of sudo with a password, polkit's default
# rules: auth_admin_keep) runs the app's Update schedule > Edit sources over
# what the helper wrote, with an authentication agent answering on a
# pseudo-terminal: the app uses both stored secrets and asks for neither, the
# password is asked once, and the keychain reads that follow ask no more. The
# check says "can" for the administrator, and a privileged run of theirs from
# a process no agent answers for names the cause: no authentication agent.
#
# Starts a system bus and polkitd when none runs, and stops what it started by
# process id. The action file goes to /usr/share/polkit-1/actions (the only
# place polkit reads), for the build folder's helpers, and is removed after.
set -uo pipefail
osascript=$1 security=$2 config_tool=$3 helper=$4 policy_in=$5 scenario_runner=$6 scenario=$7
not_admin_scenario=$8 admin_check=$9
runner=$(dirname "$(realpath "$osascript")")/orbel-zevra-root-runner
reader=$(dirname "$(realpath "$security")")/orbel-zevra-keychain-reader
agent=$(dirname "$(realpath "$security")")/orbel-zevra-keychain-agent
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "must run as root: it adds users and polkit files"
for tool in /usr/bin/pkexec /usr/lib/polkit-1/polkitd /usr/bin/dbus-daemon /usr/bin/dbus-send \
    /usr/sbin/runuser /usr/bin/setpriv /usr/bin/pkttyagent /usr/bin/script; do
    [ -x "$tool" ] || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

suffix=$$
granted=ozg$suffix denied=ozd$suffix admin=oza$suffix
policy=/usr/share/polkit-1/actions/example.orbel.zevra.policy
rules=/etc/polkit-1/rules.d/10-orbel-zevra-test-$suffix.rules
work=$(mktemp -d /tmp/orbel-polkit.XXXXXX)
chmod 755 "$work"
started_pids=()
policy_backup=''

cleanup() {
    rm -f "$rules"
    if [ -n "$policy_backup" ]; then mv -f "$policy_backup" "$policy"; else rm -f "$policy"; fi
    userdel "$granted" 2>/dev/null
    userdel "$denied" 2>/dev/null
    # A user whose processes still run cannot be removed.
    pkill -KILL -u "$admin" 2>/dev/null
    for _ in $(seq 50); do pgrep -u "$admin" >/dev/null 2>&1 || break; sleep 0.1; done
    userdel "$admin" 2>/dev/null
    for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# --- the daemons --------------------------------------------------------------
bus_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetId >/dev/null 2>&1
}
if ! bus_answers; then
    # A socket and pid file left by a bus that is gone, or lingers as a zombie
    # (a machine without an init reaps no orphans), would stop a new one.
    if [ -e /run/dbus/pid ] && ! ps -o stat= -p "$(cat /run/dbus/pid)" 2>/dev/null | grep -qv Z; then
        rm -f /run/dbus/pid /run/dbus/system_bus_socket
    fi
    mkdir -p /run/dbus
    bus_pid=$(dbus-daemon --system --fork --print-pid) || fail "the system D-Bus did not start"
    started_pids+=("$bus_pid")
fi
if ! pgrep -x polkitd >/dev/null; then
    /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
    started_pids+=("$!")
fi
if [ -e "$policy" ]; then
    policy_backup=$work/policy.saved
    cp -p "$policy" "$policy_backup"
fi
sed -e "s|@ORBEL_ROOT_RUNNER@|$runner|" -e "s|@ORBEL_KEYCHAIN_READER@|$reader|" \
    "$policy_in" >"$policy" || fail "cannot install $policy"
useradd -M -s /usr/sbin/nologin "$granted" || fail "cannot add the user $granted"
useradd -M -s /usr/sbin/nologin "$denied" || fail "cannot add the user $denied"
cat >"$rules" <<RULES
polkit.addRule(function(action, subject) {
    if ((action.id == "example.orbel.zevra.run-as-administrator" ||
         action.id == "example.orbel.zevra.read-system-keychain") &&
        subject.user == "$granted")
        return polkit.Result.YES;
});
RULES
# polkitd picks up new actions and rules by itself; wait until it answers.
ready=0
for _ in $(seq 50); do
    out=$(cd / && runuser -u "$granted" -- "$osascript" -e \
        'do shell script "id -u" with administrator privileges' </dev/null 2>"$work/err")
    if [ "$out" = 0 ]; then ready=1; break; fi
    sleep 0.2
done
[ "$ready" = 1 ] || fail "polkit did not grant the test user our action: $(cat "$work/err") $(cat "$work/polkitd.log" 2>/dev/null)"

# --- Setup scheduled's helper, as root, for the granted user ---------------------
root=$work/root
mkdir -p "$root/var/run" # the skeleton of a machine: the helper locks there
test_helper=$work/orbel-zevra-collector-full-schedule-apply
sed 's/^ORBEL_ZEVRA_TEST_HOOKS=off$/ORBEL_ZEVRA_TEST_HOOKS=on/' "$helper" >"$test_helper"
chmod 755 "$test_helper"
sources=$(printf 'bimcloud_basic|-|https://bc.example.com|22000' | base64 -w0)
password='pass word $1'
token='tok en;x'
q() { local s=${1//\'/\'\\\'\'}; printf "'%s'" "$s"; }
command="ORBEL_ZEVRA_ROOT=$(q "$root") ORBEL_ZEVRA_SCHEDULER=cron"
command+=" ORBEL_ZEVRA_CONFIG_TOOL=$(q "$config_tool") ORBEL_ZEVRA_SECURITY_TOOL=$(q "$security")"
command+=" /bin/bash -p $(q "$test_helper") --hour 8 --minute 15 --interval-hours 24"
command+=" --bimcloud-user svc --bimcloud-pass $(q "$password") --client-code acme"
command+=" --sources-b64 $(q "$sources") --collector-token $(q "$token")"
command+=" --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits"
literal=${command//\\/\\\\}
literal=${literal//\"/\\\"}
statement="do shell script \"$literal\" with administrator privileges"

(cd / && runuser -u "$granted" -- "$osascript" -e "$statement" </dev/null) >"$work/out" 2>&1 ||
    fail "the helper did not succeed as root: $(cat "$work/out")"
grep -qF -e "$password" -e "$token" "$work/out" && fail "a secret reached the helper's output"
pair=$root/etc/orbel-zevra-collector
for file in "$pair/full-config.json" "$pair/full-last.env"; do
    [ -f "$file" ] || fail "the helper did not write $file: $(cat "$work/out")"
    [ "$(stat -c %u "$file")" = 0 ] || fail "$file was not written by root"
done
keychain_dir=$root/var/lib/orbel-zevra
[ "$(stat -c %a "$keychain_dir")" = 700 ] || fail "the System keychain's folder is not root's alone"
keychain=$keychain_dir/System.keychain

# --- the keychain, read back ------------------------------------------------------
lookup() { # USER ACCOUNT SERVICE
    (cd / && runuser -u "$1" -- "$security" find-generic-password -a "$2" -s "$3" -w \
        "$keychain" </dev/null 2>/dev/null)
}
[ "$(lookup "$granted" ACME@orbel-zevra-bimcloud-sources 'ORBEL ZEVRA Collector')" = "$password" ] ||
    fail "the granted user did not read the BIMcloud password back"
[ "$(lookup "$granted" ACME@orbel-zevra-ingest 'ORBEL ZEVRA Ingest')" = "$token" ] ||
    fail "the granted user did not read the collector token back"

# --- the user without the grant ------------------------------------------------------
before=$(find "$root" -printf '%p %m %s %T@\n' | sort)
for item in "ACME@orbel-zevra-bimcloud-sources|ORBEL ZEVRA Collector" \
    "ACME@orbel-zevra-ingest|ORBEL ZEVRA Ingest"; do
    out=$(lookup "$denied" "${item%%|*}" "${item#*|}")
    status=$?
    [ -z "$out" ] && [ "$status" = 44 ] ||
        fail "the user without the grant got '$out' (status $status) instead of not found"
done
(cd / && runuser -u "$denied" -- "$osascript" -e \
    "do shell script \"touch $(q "$root/etc/intruder")\" with administrator privileges" \
    </dev/null) >/dev/null 2>&1 && fail "the user without the grant ran a command as root"
[ "$(find "$root" -printf '%p %m %s %T@\n' | sort)" = "$before" ] ||
    fail "files changed for the user without the grant"

# --- the administrator check, and the app's early alert ------------------------------
check_as() { (cd / && setpriv --reuid="$1" --regid="$1" --init-groups "$admin_check" </dev/null); echo $?; }
[ "$(check_as "$granted")" = 0 ] || fail "the check does not say that the granted user can"
[ "$(check_as "$denied")" = 1 ] || fail "the check does not say that the other user cannot"
denied_box=$work/denied-sandbox
mkdir "$denied_box" && chown "$denied:" "$denied_box"
(cd / && setpriv --reuid="$denied" --regid="$denied" --init-groups "$scenario_runner" \
    "$not_admin_scenario" --sandbox "$denied_box" >"$work/denied.transcript" 2>"$work/denied.err") ||
    fail "the other user's Setup scheduled did not end as expected: $(cat "$work/denied.err" "$work/denied.transcript")"
[ "$(grep -c '"alert"' "$work/denied.transcript")" = 1 ] ||
    fail "the other user saw more than the one alert: $(cat "$work/denied.transcript")"
grep -qF '"message":"Administrator account needed"' "$work/denied.transcript" ||
    fail "no early alert for the other user: $(cat "$work/denied.transcript")"
grep -qF '{"end":{"status":"Failed."}}' "$work/denied.transcript" ||
    fail "the other user's Setup scheduled did not end in Failed."

# --- an administrator: one authentication for the reads that follow -----------------
admin_password="Adm1n pass $suffix"
useradd -M -s /usr/sbin/nologin -G sudo "$admin" || fail "cannot add the user $admin"
printf '%s:%s\n' "$admin" "$admin_password" | chpasswd || fail "cannot set $admin's password"
[ "$(check_as "$admin")" = 0 ] || fail "the check does not say that the administrator can"
# No authentication agent answers for this process (and setsid leaves pkexec
# no terminal for its own): the one line names that cause, instead of pkexec's.
(cd / && setsid -w setpriv --reuid="$admin" --regid="$admin" --init-groups "$osascript" -e \
    'do shell script "id -u" with administrator privileges' </dev/null >"$work/noagent.out" \
    2>"$work/noagent.err")
status=$?
[ "$status" = 127 ] && [ ! -s "$work/noagent.out" ] &&
    [ "$(cat "$work/noagent.err")" = "osascript: no authentication agent is running to ask for an administrator's password (status 127)" ] ||
    fail "without an agent, status $status and: $(cat "$work/noagent.out" "$work/noagent.err")"
runtime=$work/runtime
mkdir -m 700 "$runtime" && chown "$admin:" "$runtime"
as_admin() { setpriv --reuid="$admin" --regid="$admin" --init-groups env XDG_RUNTIME_DIR="$runtime" "$@"; }

# The login's keychain agent, started here so that the authentication agent can
# be registered for it (polkit asks the agent of the process that asked).
cd /
setpriv --reuid="$admin" --regid="$admin" --init-groups env XDG_RUNTIME_DIR="$runtime" "$agent" &
agent_pid=$!
disown "$agent_pid"
started_pids+=("$agent_pid")
for _ in $(seq 100); do [ -S "$runtime/orbel-zevra/keychain-agent.socket" ] && break; sleep 0.05; done
[ -S "$runtime/orbel-zevra/keychain-agent.socket" ] || fail "the keychain agent did not listen"

# pkttyagent answers for the keychain agent on a pseudo-terminal; it closes the
# notify pipe once polkit has it. script runs the command with $SHELL: the
# command is exec'd, as dash would otherwise keep the pipe open in the shell
# that waits for it, and SHELL is set so that the caller's does not matter.
mkfifo "$work/tty.in" "$work/registered"
chmod 666 "$work/tty.in" "$work/registered"
as_admin env SHELL=/bin/sh script -qfc "exec pkttyagent --notify-fd 3 --process $agent_pid 3>$work/registered" \
    /dev/null <"$work/tty.in" >"$work/tty.out" 2>&1 &
started_pids+=("$!")
disown "$!"
exec 7>"$work/tty.in"
timeout 30 cat "$work/registered" >/dev/null || fail "pkttyagent did not start: $(cat "$work/tty.out")"
prompts() { grep -c 'Password:' "$work/tty.out"; }
answer_prompt() { # waits for pkttyagent's password prompt and types the password
    local chosen=0
    for _ in $(seq 300); do
        [ "$(prompts)" -ge 1 ] && break
        # Other administrators of this machine are offered too: choose ours.
        if [ $chosen = 0 ] && grep -q 'Choose identity' "$work/tty.out"; then
            printf '%s\n' "$(sed -n "s/^ *\([0-9]*\)\. *$admin\r*\$/\1/p" "$work/tty.out")" >&7
            chosen=1
        fi
        sleep 0.1
    done
    [ "$(prompts)" -ge 1 ] || return 1
    printf '%s\n' "$admin_password" >&7
}

# The machine the app runs on: the pair and System keychain the helper wrote,
# the keychain's folder and file still root's alone.
sandbox=$work/sandbox
mkdir -p "$sandbox/root/var/lib"
cp -a "$root/etc" "$sandbox/root/" && cp -a "$keychain_dir" "$sandbox/root/var/lib/" ||
    fail "cannot copy the helper's files"
chown "$admin:" "$sandbox" "$sandbox/root" "$sandbox/root/var" "$sandbox/root/var/lib"
(cd / && as_admin "$scenario_runner" "$scenario" --sandbox "$sandbox" >"$work/transcript" \
    2>"$work/runner.err") &
runner_pid=$!
answer_prompt || fail "no password was asked for: $(cat "$work/tty.out")"
wait "$runner_pid" || fail "the app's update did not finish: $(cat "$work/runner.err" "$work/transcript")"
for service in 'ORBEL ZEVRA Collector' 'ORBEL ZEVRA Ingest'; do
    grep -qF "{\"output\":\"Using stored password ($service).\\n\"}" "$work/transcript" ||
        fail "the app did not use the stored secret of $service: $(cat "$work/transcript")"
done
grep -qF '"secure":true' "$work/transcript" && fail "the app asked for a secret: $(cat "$work/transcript")"
grep -qF '{"end":{"status":"Done."}}' "$work/transcript" || fail "the update did not end in Done."
grep -qF -e "$password" -e "$token" "$work/transcript" && fail "a secret reached the app's transcript"

# Later reads of the same login: no new authentication.
admin_lookup() { (cd / && as_admin "$security" find-generic-password -a "$1" -s "$2" -w \
    "$sandbox/root/var/lib/orbel-zevra/System.keychain" </dev/null 2>/dev/null); }
[ "$(admin_lookup ACME@orbel-zevra-bimcloud-sources 'ORBEL ZEVRA Collector')" = "$password" ] ||
    fail "the administrator did not read the BIMcloud password back"
[ "$(admin_lookup ACME@orbel-zevra-ingest 'ORBEL ZEVRA Ingest')" = "$token" ] ||
    fail "the administrator did not read the collector token back"
[ "$(prompts)" = 1 ] || fail "the password was asked $(prompts) times: $(cat "$work/tty.out")"
grep -qF "$admin_password" "$work/tty.out" && fail "the password was echoed"
exec 7>&-
echo "polkit: the granted user set up and read back; the other user got not found;"
echo "the other user met the early alert and typed nothing; without an agent the cause was named;"
echo "the administrator authenticated once for the app's update and the reads that followed"
