# Run as root: the system folders only (a test copy also searches the caller's PATH).
if [ "$ORBEL_ZEVRA_TEST_HOOKS" = on ]; then
    export PATH="/usr/sbin:/usr/bin:/sbin:/bin${PATH:+:$PATH}"
else
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin
fi

# A test hook's value; empty in an installed script.
hook() {
    if [ "$ORBEL_ZEVRA_TEST_HOOKS" = on ]; then printf '%s' "${!1:-}"; fi
}

# --- one run at a time (the schedule helper and the uninstall script share it) ---
# The lock is a symbolic link whose target is the holder's process id: made
# atomically, and its holder can be read without a race. A lock whose holder
# has died is cleared by one waiter at a time. Each script sets LOCK, LOCK_WAIT
# (seconds), LOCK_RIVALS (what a holder may be running) and LOCK_NOTHING_DONE
# (what a refusal leaves untouched) before it takes the lock.

HAVE_LOCK=0

lock_holder_gone() {
    local holder
    holder=$(readlink "$1" 2>/dev/null) || return 1
    case $holder in '' | *[!0-9]*) return 1 ;; esac
    ! ps -p "$holder" >/dev/null 2>&1
}

take_lock() {
    local waited=0
    if [ ! -d "$(dirname "$LOCK")" ]; then
        printf 'ERROR: %s\n' "the folder of the lock $LOCK is missing; $LOCK_NOTHING_DONE." >&2
        exit 1
    fi
    while ! ln -s "$$" "$LOCK" 2>/dev/null; do
        if lock_holder_gone "$LOCK"; then
            if ln -s "$$" "$LOCK.clearing" 2>/dev/null; then
                if lock_holder_gone "$LOCK"; then rm -f "$LOCK"; fi
                rm -f "$LOCK.clearing"
                continue
            fi
            if lock_holder_gone "$LOCK.clearing"; then rm -f "$LOCK.clearing"; fi
        fi
        if [ "$waited" -ge "$LOCK_WAIT" ]; then
            printf 'ERROR: %s\n' "$LOCK_RIVALS of the ORBEL ZEVRA Collector is running (process $(readlink "$LOCK" 2>/dev/null), lock $LOCK); $LOCK_NOTHING_DONE. Try again when it has finished." >&2
            exit 1
        fi
        [ "$waited" = 0 ] && echo "Waiting for $LOCK_RIVALS of the ORBEL ZEVRA Collector to finish…"
        sleep 1
        waited=$((waited + 1))
    done
    HAVE_LOCK=1
}

release_lock() {
    if [ "$HAVE_LOCK" = 1 ] && [ "$(readlink "$LOCK" 2>/dev/null)" = "$$" ]; then
        rm -f "$LOCK"
    fi
    HAVE_LOCK=0
}
