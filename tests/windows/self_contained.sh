#!/usr/bin/env bash
# The Windows programs stand alone: they import from DLLs that every Windows has, never from the
# compiler's runtime (libstdc++, libgcc, libwinpthread) or any other DLL that would have to be
# shipped beside them.
#
#   self_contained.sh OBJDUMP PROGRAM.exe...
set -uo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 OBJDUMP PROGRAM.exe..." >&2
  exit 2
fi
objdump=$1
shift
failed=0
for program in "$@"; do
  if ! imports=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p'); then
    echo "FAIL: cannot read the imports of $program"
    failed=1
    continue
  fi
  if [[ -z $imports ]]; then
    echo "FAIL: $program imports nothing, which no Windows program does"
    failed=1
  fi
  while IFS= read -r dll; do
    [[ -z $dll ]] && continue
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll | api-ms-win-crt-*.dll) ;;
      *)
        echo "FAIL: $program needs $dll beside it"
        failed=1
        ;;
    esac
  done <<<"$imports"
  echo "$(basename "$program") imports: $(echo $imports)"
done
exit "$failed"
