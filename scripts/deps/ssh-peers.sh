#!/usr/bin/env bash
# Idempotent set-up of the SSH test peers: OpenSSH's sshd unpacked from its .debs into
# $ZEV_SSH_PEERS_DIR (no maintainer scripts run, so no sshd starts on port 22), its
# privilege-separation user and folder. Host keys are made by each test in its own folder.
set -euo pipefail
peers=${ZEV_SSH_PEERS_DIR:-/opt/zev-ssh-peers}
debs=(openssh-server openssh-sftp-server)

if [[ $(id -u) -ne 0 ]]; then
  echo "ssh-peers.sh: needs root (privilege-separation user)" >&2
  exit 1
fi

exec 9>/tmp/zev-ssh-peers.lock
flock 9

id sshd >/dev/null 2>&1 || useradd --system --home-dir /run/sshd --shell /usr/sbin/nologin sshd
install -d -m 0755 /run/sshd

versions=$(apt-cache policy "${debs[@]}" | awk '/^[^ ]/{p=$1} /Candidate:/{print p $2}' | tr -d '\n')
if [[ -f $peers/.versions && $(cat "$peers/.versions") == "$versions" ]]; then
  exit 0
fi
work=$(mktemp -d /tmp/zev-ssh-peers.XXXXXX)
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
echo "ssh peers unpacked in $peers"
