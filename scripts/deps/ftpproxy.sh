#!/usr/bin/env bash
# Idempotent set-up of the FTP application proxy for the proxy logon tests: Debian's ftp-proxy
# unpacked from its .deb into $ZEV_FTPPROXY_DIR (no maintainer scripts run, so no daemon
# starts; the tests run it on a free port with a configuration of their own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/unpack-debs.bash"
dest=${ZEV_FTPPROXY_DIR:-/opt/zev-ftpproxy-peers}
debs=(ftp-proxy)

if [[ $(id -u) -ne 0 ]]; then
  echo "ftpproxy.sh: needs root" >&2
  exit 1
fi

exec 9>/tmp/zev-ftpproxy.lock
flock 9

# A tree without the program (a part-removed one) is unpacked afresh.
[[ -x $dest/usr/sbin/ftp-proxy ]] || rm -f "$dest/.versions"
unpack_debs "$dest" "${debs[@]}"
