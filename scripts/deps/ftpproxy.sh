#!/usr/bin/env bash
# Idempotent set-up of the FTP application proxy for the proxy logon tests: Debian's ftp-proxy
# unpacked from its .deb into $ZEV_FTPPROXY_DIR (no maintainer scripts run, so no daemon
# starts; the tests run it on a free port with a configuration of their own).
set -euo pipefail
dest=${ZEV_FTPPROXY_DIR:-/opt/zev-ftpproxy-peers}
debs=(ftp-proxy)

if [[ $(id -u) -ne 0 ]]; then
  echo "ftpproxy.sh: needs root" >&2
  exit 1
fi

exec 9>/tmp/zev-ftpproxy.lock
flock 9

# The unpacked tree is keyed by the exact package version, so an upgrade unpacks afresh.
versions=$(apt-cache policy "${debs[@]}" | awk '/^[^ ]/{p=$1} /Candidate:/{print p $2}' | tr -d '\n')
if [[ -f $dest/.versions && $(cat "$dest/.versions") == "$versions" && -x $dest/usr/sbin/ftp-proxy ]]; then
  exit 0
fi
work=$(mktemp -d /tmp/zev-ftpproxy.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work" # apt's _apt user downloads into it
(cd "$work" && apt-get download -qq "${debs[@]}" 2>/dev/null) || {
  flock /tmp/zev-apt.lock apt-get update -qq
  (cd "$work" && apt-get download -qq "${debs[@]}")
}
mkdir -p "$work/root"
for d in "$work"/*.deb; do dpkg-deb -x "$d" "$work/root"; done
printf '%s' "$versions" >"$work/root/.versions"
chmod 0755 "$work/root"
rm -rf "$dest.old"
[[ -e $dest ]] && mv "$dest" "$dest.old"
mv "$work/root" "$dest"
rm -rf "$dest.old"
echo "ftp-proxy unpacked in $dest"
