#!/usr/bin/env bash
# Idempotent set-up of the test peers: the test user, a PAM service without the failure delay,
# the anonymous FTP user, and vsftpd, proftpd and pure-ftpd unpacked from their .debs into
# $ZEV_PEERS_DIR (no maintainer scripts run, so no daemon starts on a standard port).
set -euo pipefail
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

# The unpacked tree is keyed by the exact package versions, so an upgrade unpacks afresh.
versions=$(apt-cache policy "${debs[@]}" | awk '/^[^ ]/{p=$1} /Candidate:/{print p $2}' | tr -d '\n')
if [[ -f $peers/.versions && $(cat "$peers/.versions") == "$versions" ]]; then
  exit 0
fi
work=$(mktemp -d /tmp/zev-peers.XXXXXX)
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
echo "peers unpacked in $peers"
