#!/bin/bash
# Shipped libraries and plug-ins find the libraries they link beside
# themselves: a RUNPATH of theirs may be $ORIGIN and nothing else (never the
# build folder, which would hide a companion library missing from an
# installed folder). Checks every lib*.so in the given folder and the host
# program; a file that is not there yet is skipped.
# usage: check-runpath.sh <bin folder>
set -u
bin=${1:?usage: check-runpath.sh <bin folder>}
failed=0
checked=0
for file in "$bin"/lib*.so "$bin/zarnclient"; do
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  if [ -n "$paths" ] && [ "$paths" != '$ORIGIN' ]; then
    echo "$(basename "$file"): RUNPATH $paths, not \$ORIGIN only"
    failed=1
  fi
done
echo "checked $checked binaries"
exit $failed
