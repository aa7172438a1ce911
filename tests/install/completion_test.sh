#!/usr/bin/env bash
# completion_test.sh COMPLETION PROGRAM...: every long option a program's
# --help names is offered by the bash completion, and no other.
set -uo pipefail
source "$1"
shift
rc=0
for exe in "$@"; do
  prog=${exe##*/}
  # The first long option of each line of the options' list.
  want=$("$exe" --help | grep -E '^ +(-[a-z], +)?--' | sed -E 's/^ +(-[a-z], +)?(--[a-z][a-z-]*=?).*/\2/' |
    sort -u | tr '\n' ' ')
  COMP_WORDS=("$prog" "--")
  COMP_CWORD=1
  COMPREPLY=()
  _ft_complete
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ')
  if [[ $want != "$got" ]]; then
    echo "FAIL: $prog: --help names: $want"
    echo "      completion offers: $got"
    rc=1
  fi
done
exit $rc
