#!/bin/bash
# Contract tests of the product's scripts against the real macOS tools, run by
# scripts/mac-ci.sh on a Mac (by /bin/bash, 3.2 there, as the scripts are).
# Changes nothing outside a temporary folder but a throw-away keychain there,
# which is deleted at the end.
#
#   1. Test copies of the schedule helper and the uninstall script as the
#      build wrote them (macOS paths, test hooks on), run by /bin/bash under a
#      test root, started by the real osascript ("do shell script", as the
#      application starts them, without administrator privileges: no dialog),
#      against the real /usr/bin/security on a throw-away keychain in place of
#      the System keychain. Secrets hold '"', '\', a space, 'é' and a tab:
#      each is stored and handed to the collector by the launcher byte for
#      byte; one holding a tab may instead be refused before anything changes
#      (exit status 2, which osascript reports as "(2)"). Then a time-only
#      update, and the uninstall, which leaves only the keychain.
#   2. The osascript double's macOS mode (ORBEL_ZEVRA_OSASCRIPT_MODE=macos)
#      against the real runner: the same command texts give the same standard
#      output, exit status and error text (the real one's "START:END: "
#      position of the statement left out). Skipped, and said so, where this
#      build has no double.
#
# Usage: scripts/mac-contract.sh BUILD_DIR   (the dev preset's build folder)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
failures=0

fail() {
    printf 'FAILED: %s\n' "$*" >&2
    failures=$((failures + 1))
}
step() { printf '\n-- %s\n' "$*"; }

# A word for /bin/sh, and a string for AppleScript.
sh_word() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
applescript_string() {
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//\"/\\\"}"
}

# The first executable file named NAME in the build.
built() {
    find "$build" -name "$1" -type f -perm -u+x -print 2>/dev/null | head -n 1
}

work=$(mktemp -d /tmp/orbel-contract.XXXXXX)
root="$work/root"
keychain="$root/Library/Keychains/System.keychain"
cleanup() {
    [ ! -f "$keychain" ] || /usr/bin/security delete-keychain "$keychain" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The test copies: the built scripts with their test hooks line turned on.
test_copy() { # BUILT COPY
    sed 's/^ORBEL_ZEVRA_TEST_HOOKS=off$/ORBEL_ZEVRA_TEST_HOOKS=on/' "$1" >"$2"
    grep -qx 'ORBEL_ZEVRA_TEST_HOOKS=on' "$2" || { echo "no test hooks line in $1" >&2; exit 1; }
}
helper="$work/schedule-apply"
uninstall="$work/uninstall"
test_copy "$build/product/scripts/orbel-zevra-collector-full-schedule-apply.template" "$helper"
test_copy "$build/product/scripts/orbel-zevra-collector-full-uninstall" "$uninstall"
config_tool=$(built orbel-zevra-config)
[ -n "$config_tool" ] || { echo "no orbel-zevra-config in $build" >&2; exit 1; }

mkdir -p "$root/var/run" "$(dirname "$keychain")"
/usr/bin/security create-keychain -p orbel-contract "$keychain"
/usr/bin/security set-keychain-settings "$keychain" # no lock after a time
/usr/bin/security unlock-keychain -p orbel-contract "$keychain"

# The collector the launcher starts: it keeps the secrets it was handed.
seen="$work/seen"
mkdir "$seen"
collector="$root/Applications/ORBEL ZEVRA.app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL"
mkdir -p "$(dirname "$collector")"
cat >"$collector" <<EOF
#!/bin/bash
printf '%s' "\$KELDRATH_CLIENT_BIMCLOUD_PASSWORD" >$(sh_word "$seen/password")
printf '%s' "\$ORBEL_ZEVRA_COLLECTOR_TOKEN" >$(sh_word "$seen/token")
EOF
chmod 0755 "$collector"
launcher="$root/Library/Application Support/ORBEL ZEVRA Collector/run-scheduled-collector"

# Runs SCRIPT ARGUMENT... through the real osascript as the application does,
# with the test hooks' environment; sets STATUS, OUT and ERR.
run_osascript() {
    local command word
    command="cd / && /usr/bin/env ORBEL_ZEVRA_ROOT=$(sh_word "$root") ORBEL_ZEVRA_SCHEDULER=launchd"
    command="$command ORBEL_ZEVRA_SECURITY_TOOL=/usr/bin/security"
    command="$command ORBEL_ZEVRA_CONFIG_TOOL=$(sh_word "$config_tool") /bin/bash"
    for word in "$@"; do command="$command $(sh_word "$word")"; done
    STATUS=0
    /usr/bin/osascript -e "do shell script $(applescript_string "$command")" \
        >"$work/out" 2>"$work/err" || STATUS=$?
    OUT=$(cat "$work/out")
    ERR=$(cat "$work/err")
}

sources=$(printf 'bimcloud_local|-|http://127.0.0.1|22000' | base64)
setup_count=0
# A full setup with SECRET as the BIMcloud password and SECRET-t as the token.
full_setup() { # SECRET
    local folder
    setup_count=$((setup_count + 1))
    folder="$work/secrets.$setup_count"
    mkdir -m 0700 "$folder"
    (umask 077 && printf '%s' "$1" >"$folder/password" && printf '%s' "$1-t" >"$folder/token")
    run_osascript "$helper" --hour 8 --minute 15 --interval-hours 24 --bimcloud-user 'ci user' \
        --bimcloud-pass-file "$folder/password" --client-code ACME --sources-b64 "$sources" \
        --collector-token-file "$folder/token" \
        --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits
}

step "the helper through the real osascript, the real security, secrets of every kind"
tab=$'\t'
for name in quote backslash space accent tab all; do
    case $name in
    quote) secret='a"quote' ;;
    backslash) secret='back\slash' ;;
    space) secret='with space' ;;
    accent) secret='é accent' ;;
    tab) secret="tab${tab}here" ;;
    all) secret="all \"\\ é${tab}x" ;;
    esac
    rm -f "$seen/password" "$seen/token"
    full_setup "$secret"
    if [ "$STATUS" != 0 ]; then
        if [ "${secret#*"$tab"}" != "$secret" ] && [[ $ERR == *"(2)"* ]]; then
            echo "refused at entry ($name): $ERR"
        else
            fail "the full setup with a secret holding $name ended with status $STATUS: $ERR"
        fi
        continue
    fi
    printf '%s\n' "$OUT" | tr '\r' '\n' | tail -n 1
    /bin/bash "$launcher" >"$work/run" 2>&1 || true
    if [ "$(cat "$seen/password" 2>/dev/null)" = "$secret" ] &&
        [ "$(cat "$seen/token" 2>/dev/null)" = "$secret-t" ] &&
        cmp -s <(printf '%s' "$secret") "$seen/password"; then
        echo "round trip ($name): stored, read back by the launcher, handed to the collector"
    else
        fail "the secret holding $name did not reach the collector as it was: $(cat "$work/run")"
    fi
done

step "a time-only update"
run_osascript "$helper" --hour 9 --minute 45 --interval-hours 12 --time-only
[ "$STATUS" = 0 ] || fail "the time-only update ended with status $STATUS: $ERR"

step "the uninstall"
run_osascript "$uninstall"
[ "$STATUS" = 0 ] || fail "the uninstall ended with status $STATUS: $ERR"
for service in 'ORBEL ZEVRA Collector' 'ORBEL ZEVRA Ingest'; do
    found=0
    /usr/bin/security find-generic-password -s "$service" "$keychain" >/dev/null 2>&1 || found=$?
    [ "$found" = 44 ] || fail "the uninstall left the keychain item $service (security status $found)"
done
left=$(find "$root" -path "$root/Applications" -prune -o -iname '*orbel*' -print)
[ -z "$left" ] || fail "the uninstall left: $left"

step "the osascript double's macOS mode against the real runner"
double=$(built orbel-zevra-osascript-double)
if [ -z "$double" ]; then
    echo "SKIPPED: this build has no orbel-zevra-osascript-double to compare"
else
    compared=0
    while IFS= read -r text; do
        real_status=0 double_status=0
        /usr/bin/osascript -e "do shell script $(applescript_string "$text")" \
            >"$work/real.out" 2>"$work/real.err" || real_status=$?
        ORBEL_ZEVRA_OSASCRIPT_MODE=macos "$double" \
            -e "do shell script $(applescript_string "$text") with administrator privileges" \
            >"$work/double.out" 2>"$work/double.err" </dev/null || double_status=$?
        sed -E 's/^[0-9]+:[0-9]+: //' "$work/real.err" >"$work/real.err.text"
        sed -E 's/^[0-9]+:[0-9]+: //' "$work/double.err" >"$work/double.err.text"
        if [ "$real_status" = "$double_status" ] && cmp -s "$work/real.out" "$work/double.out" &&
            cmp -s "$work/real.err.text" "$work/double.err.text"; then
            compared=$((compared + 1))
        else
            fail "osascript and the double differ for: $text
  real:   status $real_status, output $(od -c "$work/real.out" | head -n 3), error $(cat "$work/real.err")
  double: status $double_status, output $(od -c "$work/double.out" | head -n 3), error $(cat "$work/double.err")"
        fi
    done <<'EOF'
printf 'a\nb\n'
printf 'no line feed'
printf 'x\n\n'
printf 'caf\303\251\ttab\n'
echo out; echo err >&2; exit 3
echo warning only >&2
exit 1
EOF
    echo "the double matched the real runner for $compared command texts"
fi

if [ "$failures" != 0 ]; then
    echo "mac-contract: $failures failed" >&2
    exit 1
fi
echo "mac-contract: all passed"
