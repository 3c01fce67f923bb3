#!/usr/bin/env bash
# The layout compiler's option errors and exit codes: each case is a command
# line, the exit status it must give and a text its output must hold.
# Usage: layoutc_test.sh LAYOUTC WORKDIR
set -euo pipefail
layoutc="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "layoutc_test: $*" >&2; exit 1; }
printf '{"root": {"class": "Node", "properties": {"position": [1, 2]}}}' >"$work/good.json"
printf '{"root": ' >"$work/broken.json"

# exit status | text the output holds | arguments
cases=(
  "0|OUTPUT.rcl, the compiled form|--help"
  "2|unknown option '--bogus'|--bogus $work/good.json $work/out.rcl"
  "2|SOURCE and OUTPUT are both needed|$work/good.json"
  "2|SOURCE and OUTPUT are both needed|"
  "2|more than SOURCE and OUTPUT given|$work/good.json $work/a.rcl $work/b.rcl"
  "1|cannot read $work/none.json|$work/none.json $work/out.rcl"
  "1|cannot read $work|$work $work/out.rcl"
  "1|$work/broken.json:|$work/broken.json $work/out.rcl"
  "1|cannot write $work/no/such/out.rcl.tmp|$work/good.json $work/no/such/out.rcl"
  "0||$work/good.json $work/out.rcl"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want text args <<<"$c"
  read -r -a argv <<<"$args"
  status=0
  out="$("$layoutc" "${argv[@]}" 2>&1)" || status=$?
  [[ $status -eq $want ]] || fail "'$args' exited $status, not $want:"$'\n'"$out"
  grep -qF -- "$text" <<<"$out" || fail "'$args' did not say \"$text\":"$'\n'"$out"
  if ((want == 2)); then grep -q "^usage: reelcore-layoutc" <<<"$out" || fail "'$args': no usage"; fi
done
[[ -s "$work/out.rcl" && ! -e "$work/out.rcl.tmp" ]] || fail "no output, or its temporary left"
echo "layoutc_test: passed"
