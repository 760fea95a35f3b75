# Sourced by the set-up steps that unpack packages whose maintainer scripts must not run (they
# would start a daemon): unpack_debs DEST DEB... downloads the packages and unpacks them into
# DEST, afresh only when their candidate versions changed. Callers hold their own lock.
unpack_debs() {
  local dest=$1
  shift
  local versions work d
  # The unpacked tree is keyed by the exact package versions, so an upgrade unpacks afresh.
  versions=$(apt-cache policy "$@" | awk '/^[^ ]/{p=$1} /Candidate:/{print p $2}' | tr -d '\n')
  if [[ -f $dest/.versions && $(cat "$dest/.versions") == "$versions" ]]; then
    return 0
  fi
  work=$(mktemp -d /tmp/zev-unpack.XXXXXX)
  chmod 0777 "$work" # apt's _apt user downloads into it
  (cd "$work" && apt-get download -qq "$@" 2>/dev/null) || {
    flock /tmp/zev-apt.lock apt-get update -qq
    (cd "$work" && apt-get download -qq "$@")
  }
  mkdir -p "$work/root"
  for d in "$work"/*.deb; do dpkg-deb -x "$d" "$work/root"; done
  printf '%s' "$versions" >"$work/root/.versions"
  chmod 0755 "$work/root"
  rm -rf "$dest.old"
  [[ -e $dest ]] && mv "$dest" "$dest.old"
  mv "$work/root" "$dest"
  rm -rf "$dest.old" "$work"
  echo "unpacked in $dest: $*"
}
