# Shared steps of the scripts that take pinned sources from the npm registry
# (sourced, not run): a package is packed with `npm pack`, its tarball
# checked against the registry's sha512 integrity, and what is unpacked from
# it marked with that integrity so a later run can tell it is still good.

# The integrity string (sha512-<base64>) of a file.
npm_checksum() {
  echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
}

# npm_kept TARBALL UNPACKED INTEGRITY FILE...: true when the kept tarball
# still has its checksum, UNPACKED was unpacked from it, and every FILE
# (relative to UNPACKED) is there.
npm_kept() {
  local tarball=$1 unpacked=$2 integrity=$3
  shift 3
  [ -f "$tarball" ] && [ "$(npm_checksum "$tarball")" = "$integrity" ] &&
    [ -f "$unpacked/.integrity" ] && [ "$(cat "$unpacked/.integrity")" = "$integrity" ] || return 1
  local file
  for file in "$@"; do
    [ -f "$unpacked/$file" ] || return 1
  done
}

# npm_fetch TAG PACKAGE VERSION INTEGRITY WORK HINT: packs PACKAGE@VERSION
# into the directory WORK and prints the tarball's path once its checksum is
# INTEGRITY; otherwise says why on standard error (HINT added when npm is
# missing) and fails.
npm_fetch() {
  local tag=$1 package=$2 version=$3 integrity=$4 work=$5 hint=$6
  if ! command -v npm >/dev/null 2>&1; then
    echo "$tag: npm is needed to fetch $package@$version$hint" >&2
    return 1
  fi
  echo "$tag: fetching $package@$version" >&2
  (cd "$work" && npm pack --silent --ignore-scripts "$package@$version" >/dev/null)
  # npm names the tarball after the package, scope folded in.
  local fetched
  fetched="$work/$(echo "${package#@}" | tr / -)-$version.tgz"
  if [ ! -f "$fetched" ]; then
    echo "$tag: npm pack gave no tarball" >&2
    return 1
  fi
  local observed
  observed=$(npm_checksum "$fetched")
  if [ "$observed" != "$integrity" ]; then
    echo "$tag: checksum mismatch for $package@$version" >&2
    echo "  expected $integrity" >&2
    echo "  observed $observed" >&2
    return 1
  fi
  echo "$fetched"
}
