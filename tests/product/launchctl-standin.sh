#!/bin/bash
# A stand-in for macOS's launchctl, as much of it as the schedule helper and the
# uninstall script use (bootout, print, enable, bootstrap of the system
# domain), with launchd's known race: a job booted out stays loaded a while.
# It keeps its state in the folder LAUNCHCTL_STANDIN_DIR:
#   calls    one line a call: its arguments
#   loaded   while a job is loaded: the plist it was bootstrapped from
# and reads these settings from its environment:
#   LAUNCHCTL_STANDIN_LINGER  after a bootout, print still finds the job this
#                             many times (and bootstrap fails meanwhile)
#   LAUNCHCTL_STANDIN_FAILS   the first this many bootstraps recorded in calls
#                             fail; "all": every one
set -u
state=${LAUNCHCTL_STANDIN_DIR:?}
printf '%s\n' "$*" >>"$state/calls"
lingering() {
    local left
    left=$(cat "$state/linger" 2>/dev/null) || return 1
    [ "${left:-0}" -gt 0 ]
}
case ${1:-} in
bootout)
    [ $# = 2 ] || exit 64
    if [ -f "$state/loaded" ]; then
        rm -f "$state/loaded"
        echo "${LAUNCHCTL_STANDIN_LINGER:-0}" >"$state/linger"
        exit 0
    fi
    echo "Boot-out failed: 3: No such process" >&2
    exit 3
    ;;
print)
    [ $# = 2 ] || exit 64
    if [ -f "$state/loaded" ]; then
        echo "$2 = {"
        echo "}"
        exit 0
    fi
    if lingering; then
        echo $(($(cat "$state/linger") - 1)) >"$state/linger"
        echo "$2 = {"
        echo "	state = running"
        echo "}"
        exit 0
    fi
    echo "Could not find service \"${2#system/}\" in domain for system" >&2
    exit 113
    ;;
enable)
    [ $# = 2 ] || exit 64
    exit 0
    ;;
bootstrap)
    [ $# = 3 ] && [ "$2" = system ] || exit 64
    attempts=$(grep -c '^bootstrap ' "$state/calls")
    fails=${LAUNCHCTL_STANDIN_FAILS:-0}
    if lingering || [ -f "$state/loaded" ] || [ "$fails" = all ] || [ "$attempts" -le "$fails" ]; then
        echo "Bootstrap failed: 5: Input/output error" >&2
        echo "Try re-running the command as root for richer errors." >&2
        exit 5
    fi
    [ -f "$3" ] || { echo "Bootstrap failed: 2: No such file or directory" >&2; exit 2; }
    cp "$3" "$state/loaded"
    exit 0
    ;;
esac
echo "Unrecognized subcommand: ${1:-}" >&2
exit 64
