#!/bin/sh
# docs/architecture.md against the tree: every folder it names, and every
# file it names under a top-level folder, exists; every top-level source
# folder is named in it. Paths are the `quoted` ones; `build/` is output.
#
#   tests/docs/architecture-tree.sh [ROOT]
set -eu
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
doc="$root/docs/architecture.md"
[ -f "$doc" ] || { echo "$doc: missing" >&2; exit 1; }

# The top-level source folders: those git tracks files in, else every
# folder but hidden ones and build output.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  folders=$(git -C "$root" ls-files | sed -n 's,^\([^/.][^/]*\)/.*,\1,p' | sort -u)
else
  folders=$(cd "$root" && find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name build | sed 's,^\./,,' | sort)
fi

# The first word of every `quoted` text that looks like a path.
paths=$(grep -o '`[^`]*`' "$doc" | tr -d '`' | awk '{print $1}' |
  grep -E '^[A-Za-z0-9_.-]+/([A-Za-z0-9_.-]+/?)*$' | sort -u)

faults=0
for path in $paths; do
  top=${path%%/*}
  [ "$top" = build ] && continue
  case "$path" in
    */) [ -d "$root/$path" ] || { echo "docs/architecture.md names the folder $path, which does not exist" >&2; faults=1; } ;;
    *)
      # A file path relative to a folder named beside it (src/…) is not checked.
      echo "$folders" | grep -qx "$top" || continue
      [ -e "$root/$path" ] || { echo "docs/architecture.md names $path, which does not exist" >&2; faults=1; }
      ;;
  esac
done
for folder in $folders; do
  echo "$paths" | grep -q "^$folder/" ||
    { echo "docs/architecture.md does not name the folder $folder/" >&2; faults=1; }
done
[ "$faults" -eq 0 ] || exit 1
echo "docs/architecture.md names $(echo "$paths" | wc -l) paths, all present, and every top-level folder"
