#!/usr/bin/env bash
# Idempotent set-up of the proxy peers that come as services: dante and squid are unpacked
# from their .debs into $ZEV_PROXY_PEERS_DIR (no maintainer scripts run, so no daemon starts);
# the tests start them in the foreground with their own configuration.
set -euo pipefail
peers=${ZEV_PROXY_PEERS_DIR:-/opt/zev-proxy-peers}
debs=(dante-server squid squid-common squid-langpack)

if [[ $(id -u) -ne 0 ]]; then
  echo "proxies.sh: needs root" >&2
  exit 1
fi

exec 9>/tmp/zev-proxy-peers.lock
flock 9

# squid drops to this user; Debian's base system has it.
id proxy >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin proxy

versions=$(apt-cache policy "${debs[@]}" | awk '/^[^ ]/{p=$1} /Candidate:/{print p $2}' | tr -d '\n')
if [[ -f $peers/.versions && $(cat "$peers/.versions") == "$versions" ]]; then
  exit 0
fi
work=$(mktemp -d /tmp/zev-proxy-peers.XXXXXX)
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
rm -rf "$peers.old"
[[ -e $peers ]] && mv "$peers" "$peers.old"
mv "$work/root" "$peers"
rm -rf "$peers.old"
echo "proxy peers unpacked in $peers"
