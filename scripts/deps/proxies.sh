#!/usr/bin/env bash
# Idempotent set-up of the proxy peers that come as services: dante and squid are unpacked
# from their .debs into $ZEV_PROXY_PEERS_DIR (no maintainer scripts run, so no daemon starts);
# the tests start them in the foreground with their own configuration.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/unpack-debs.bash"
peers=${ZEV_PROXY_PEERS_DIR:-/opt/zev-proxy-peers}

if [[ $(id -u) -ne 0 ]]; then
  echo "proxies.sh: needs root" >&2
  exit 1
fi

exec 9>/tmp/zev-proxy-peers.lock
flock 9

# squid drops to this user; Debian's base system has it.
id proxy >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin proxy

unpack_debs "$peers" dante-server squid squid-common squid-langpack
