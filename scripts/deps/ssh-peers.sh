#!/usr/bin/env bash
# Idempotent set-up of the SSH test peers: OpenSSH's sshd unpacked from its .debs into
# $ZEV_SSH_PEERS_DIR (no maintainer scripts run, so no sshd starts on port 22), its
# privilege-separation user and folder. Host keys are made by each test in its own folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/unpack-debs.bash"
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

unpack_debs "$peers" "${debs[@]}"
