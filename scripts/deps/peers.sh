#!/usr/bin/env bash
# Idempotent set-up of the test peers: the test user, a PAM service without the failure delay,
# the anonymous FTP user, and vsftpd, proftpd and pure-ftpd unpacked from their .debs into
# $ZEV_PEERS_DIR (no maintainer scripts run, so no daemon starts on a standard port).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/unpack-debs.bash"
peers=${ZEV_PEERS_DIR:-/opt/zev-peers}
debs=(vsftpd proftpd-core proftpd-mod-crypto pure-ftpd pure-ftpd-common)

if [[ $(id -u) -ne 0 ]]; then
  echo "peers.sh: needs root (test users, PAM service)" >&2
  exit 1
fi

exec 9>/tmp/zev-peers.lock
flock 9

id peertest >/dev/null 2>&1 || useradd -m -s /bin/bash peertest
echo 'peertest:Peer-Pass-1' | chpasswd
id ftp >/dev/null 2>&1 || useradd --system --home-dir /srv/ftp --shell /usr/sbin/nologin ftp
install -d -m 0755 /srv/ftp

pam=/etc/pam.d/peertest-ftp
want_pam='auth     required pam_unix.so nodelay
account  required pam_unix.so
session  required pam_permit.so'
[[ -f $pam && $(cat "$pam") == "$want_pam" ]] || printf '%s\n' "$want_pam" >"$pam"

unpack_debs "$peers" "${debs[@]}"
