#!/bin/sh
# The deepest stack each member of the firmware object can reach, counted
# from the compiler's -fstack-usage figures along its call graph.
#
#   tools/stack_depth.sh OBJECT SU_DIR
#
# OBJECT is the linked firmware object, SU_DIR the folder holding the .su
# files its sources produced. The call graph comes from the relocations of
# the object's direct calls and jumps (objdump -dr); calls through a pointer
# (PEI services, set callbacks) leave the module: only the return address
# they push is counted, as the function "(out-of-module)". A
# function's figure includes its return address and, where the compiler
# reports it as bounded, the arguments it pushes. A jump to another
# function (a tail call) leaves the frame first, so it adds nothing.
# A member's depth is the largest sum of figures along a path from it.
set -eu
object=${1:?usage: stack_depth.sh OBJECT SU_DIR}
su_dir=${2:?usage: stack_depth.sh OBJECT SU_DIR}
for tool in objdump c++filt; do
  command -v "$tool" >/dev/null 2>&1 || { echo "stack_depth.sh: $tool is not installed" >&2; exit 1; }
done
[ -f "$object" ] || { echo "stack_depth.sh: $object: no such object" >&2; exit 1; }
su_files=$(find "$su_dir" -name '*.su' | sort)
[ -n "$su_files" ] || { echo "stack_depth.sh: $su_dir: no .su files (built without -fstack-usage?)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Functions are keyed by the name before their parameter list, without
# namespaces, which is how both the .su lines and demangled symbols spell
# them. "frame NAME BYTES QUALIFIER" per .su line.
cat $su_files | awk -F '\t' '{
  name = $1; sub(/\(.*/, "", name); sub(/.* /, "", name); sub(/.*::/, "", name)
  print "frame", name, $2, $3
}' >"$work/graph"

# "call|jump CALLER CALLEE" per direct call or jump with a relocation.
objdump -dr -C "$object" | awk '
  # A call of a function local to its file names the function'"'"'s section.
  function key(s,    plain, command) {
    if (s ~ /^\.text\._Z[A-Za-z0-9_.]*$/) {
      sub(/^\.text\./, "", s)
      command = "echo " s " | c++filt"
      command | getline plain
      close(command)
      s = plain
    }
    gsub(/\(anonymous namespace\)::/, "", s)
    sub(/\(.*/, "", s); sub(/.*::/, "", s); sub(/.* /, "", s); return s
  }
  /^[0-9a-f]+ <.*>:$/ { f = $0; sub(/^[0-9a-f]+ </, "", f); sub(/>:$/, "", f); f = key(f); next }
  # A call through a pointer (a PEI service, a set callback) leaves the
  # module, but the return address it pushes is still the module'"'"'s.
  /^ *[0-9a-f]+:\t/ {
    n = split($0, part, "\t"); insn = part[n]
    if (insn ~ /^call +\*/) print "call", f, "(out-of-module)"
    next
  }
  /R_386_PC32/ {
    target = $0; sub(/.*R_386_PC32[ \t]+/, "", target); target = key(target)
    if (insn ~ /^call/) print "call", f, target
    else if (insn ~ /^j/) print "jump", f, target
  }' >>"$work/graph"

# "member NAME" for every function address in the read-only tables, and
# the entry point.
objdump -r -C "$object" | awk '
  /^RELOCATION RECORDS FOR / { tables = $0 ~ /\[\.rodata/; next }
  tables && / R_386_32 / {
    s = $0; sub(/.*R_386_32[ \t]+/, "", s)
    if (s ~ /\(/) { gsub(/\(anonymous namespace\)::/, "", s); sub(/\(.*/, "", s); sub(/.*::/, "", s); print "member", s }
  }' | sort -u >>"$work/graph"
echo "member ConfigServiceEntry" >>"$work/graph"
echo "frame (out-of-module) 4 static" >>"$work/graph"

awk '
  $1 == "frame" { if (!($2 in frame) || $3 > frame[$2]) frame[$2] = $3; if ($4 !~ /bounded|static/) unbounded[$2] = 1; next }
  $1 == "call" || $1 == "jump" {
    if ($2 == "" || $3 == "") { unnamed = 1; next }
    edges[$2] = edges[$2] " " $1 ":" $3; next
  }
  $1 == "member" { members[++count] = $2; next }
  # The deepest path from F; PATH collects it. Recursion would never end,
  # so a function met again on the path is reported and counts once.
  function depth(f, stack,    best, best_path, own, list, n, i, kind, g, d, sub_path) {
    if (f in done) { last_path = path_of[f]; return done[f] }
    if (index(stack, " " f " ")) { recursive[f] = 1; last_path = f " (recursive)"; return 0 }
    own = (f in frame) ? frame[f] : 0
    if (!(f in frame)) missing[f] = 1
    best = own; best_path = f
    n = split(edges[f], list, " ")
    for (i = 1; i <= n; ++i) {
      kind = list[i]; sub(/:.*/, "", kind); g = list[i]; sub(/^[a-z]+:/, "", g)
      d = depth(g, stack " " f " ")
      sub_path = last_path
      d = kind == "call" ? own + d : (d > own ? d : own)
      if (d > best) { best = d; best_path = f " > " sub_path }
    }
    done[f] = best; path_of[f] = best_path; last_path = best_path
    return best
  }
  END {
    deepest = 0
    for (i = 1; i <= count; ++i) {
      m = members[i]
      d = depth(m, "")
      printf "  %-20s %5d  %s\n", m, d, path_of[m]
      if (d > deepest) deepest = d
    }
    printf "  %-20s %5d\n", "deepest", deepest
    for (f in missing) printf "  (no .su figure for %s: counted as 0)\n", f
    for (f in unbounded) printf "  (%s has an unbounded dynamic frame)\n", f
    if (unnamed) printf "  (some calls name no function and are not counted)\n"
  }' "$work/graph"
