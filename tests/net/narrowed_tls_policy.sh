#!/bin/sh
# Runs a test program under an OpenSSL configuration of its own that takes the DHE key
# exchanges and DSS out of the default cipher list, as hardened systems' crypto policies do,
# so the TLS tests show they hold whatever the machine's configuration offers. SRP, which no
# test uses, goes too: its absence shows that this configuration is the one in force.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/zev-tls-policy.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
cat >"$dir/openssl.cnf" <<'CONF'
openssl_conf = openssl_init

[openssl_init]
ssl_conf = ssl_module

[ssl_module]
system_default = narrowed

[narrowed]
CipherString = DEFAULT:!kDHE:!kDHEPSK:!aDSS:!SRP
CONF
status=0
OPENSSL_CONF="$dir/openssl.cnf" ZEV_TLS_POLICY_NARROWED=1 "$@" || status=$?
exit "$status"
