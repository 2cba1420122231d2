#!/usr/bin/env bash
# install_purge.sh PACKAGE.deb
#
# The Debian package, for real on this (throw-away) machine: its contents and
# lintian's verdict, an install with apt-get, a scheduled setup by the
# installed helper, then `apt-get remove` (the app goes, the setup stays) and
# `apt-get purge` (the product's uninstall script runs: schedule, machine-wide
# files and System keychain items go). Afterwards no file of ours is left
# outside a user's home. Needs root; refuses to run when the package is
# already installed, so it never removes someone's own install.
set -uo pipefail
deb=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "must run as root (it installs and purges the package)"
[ -f "$deb" ] || fail "no package at $deb"
if dpkg-query -W -f='${Status}' orbel-zevra 2>/dev/null | grep -q installed; then
    fail "orbel-zevra is installed already; remove it first"
fi

# Everything of ours outside the homes: by name, in the system's folders.
ours() {
    find /etc /usr /var /opt -xdev \( -iname '*orbel*' -o -iname '*ORBEL ZEVRA*' \) \
        ! -path '/var/cache/apt/*' ! -path '/var/lib/dpkg/*' ! -path '/var/log/apt/*' \
        ! -path '/var/log/dpkg.log' -print 2>/dev/null | sort
}
leftover_before=$(ours)

echo "--- contents"
contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read the package"
for path in ./usr/bin/orbel-zevra ./usr/libexec/orbel-zevra/orbel-zevra-root-runner \
    ./usr/libexec/orbel-zevra/security ./usr/libexec/orbel-zevra/orbel-zevra-keychain-reader \
    ./usr/libexec/orbel-zevra/orbel-zevra-keychain-agent ./usr/libexec/orbel-zevra/orbel-zevra-admin-check \
    ./usr/share/polkit-1/actions/example.orbel.zevra.policy \
    ./usr/share/applications/orbel-zevra.desktop ./usr/share/doc/orbel-zevra/copyright \
    ./usr/share/doc/orbel-zevra/changelog.gz ./usr/share/man/man1/orbel-zevra.1.gz \
    ./usr/share/man/man8/orbel-zevra-collector-full-schedule-apply.8.gz; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
grep -qE ' \./usr/(local|bin/(security|nc|osascript)$)|/Applications|/Library' <<<"$contents" &&
    fail "the package puts something in a generic or foreign place"
echo "--- lintian"
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
printf '%s\n' "$lintian_out"
grep -q '^E:' <<<"$lintian_out" && fail "lintian reports errors"

echo "--- install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1 ||
    fail "apt-get install failed"
[ -x /usr/bin/orbel-zevra ] || fail "the app is not installed"
files=$(dpkg -L orbel-zevra)

echo "--- a scheduled setup by the installed helper"
sources=$(printf 'bimcloud_saas|-|https://tenant.bimcloud.com|-' | base64 -w0)
/usr/bin/orbel-zevra-collector-full-schedule-apply --hour 8 --minute 15 --interval-hours 24 \
    --bimcloud-user graphisoft-id --bimcloud-pass - --client-code pkg --sources-b64 "$sources" \
    --collector-token 'secret token' \
    --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits >/dev/null ||
    fail "the installed helper failed"
for file in /etc/orbel-zevra-collector/full-config.json /etc/orbel-zevra-collector/full-last.env \
    /var/lib/orbel-zevra/System.keychain; do
    [ -f "$file" ] || fail "the setup did not write $file"
done
[ "$(/usr/libexec/orbel-zevra/security find-generic-password -a PKG@orbel-zevra-ingest \
    -s 'ORBEL ZEVRA Ingest' -w /var/lib/orbel-zevra/System.keychain)" = 'secret token' ] ||
    fail "the token is not in the System keychain"

echo "--- remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orbel-zevra >/dev/null 2>&1 ||
    fail "apt-get remove failed"
while IFS= read -r path; do
    [ -f "$path" ] && fail "remove left the package's file $path"
done <<<"$files"
[ -f /etc/orbel-zevra-collector/full-config.json ] || fail "remove took the machine-wide configuration"

echo "--- purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq orbel-zevra >/dev/null 2>&1 ||
    fail "apt-get purge failed"
left=$(comm -13 <(printf '%s\n' "$leftover_before") <(ours) | sed '/^$/d')
[ -z "$left" ] || fail "purge left files of ours: $left"
echo "package: installed, set up, removed and purged without a trace"
