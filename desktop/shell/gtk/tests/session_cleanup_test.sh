#!/bin/sh
# The desktop session wrapper hands back the exit status of what it ran and
# leaves no temporary folder behind (the home, data and caches of the pages
# the smoke tests opened), whether the program passed or failed.
set -eu
wrapper="$1"
for want in 0 3; do
  said="$(mktemp)"
  status=0
  "$wrapper" sh -c 'printf "%s\n" "$HOME" >"$1"; exit "$2"' sh "$said" "$want" || status=$?
  home="$(cat "$said")"
  rm -f "$said"
  if [ "$status" = 77 ] && [ -z "$home" ]; then
    echo "SKIPPED: the wrapper could not start a desktop session"
    exit 77
  fi
  if [ "$status" != "$want" ]; then
    echo "FAILED: the wrapper ended with $status where its program ended with $want"
    exit 1
  fi
  case "$home" in
    /*/home) ;;
    *) echo "FAILED: the program saw HOME=$home, not a home in a folder of the wrapper's own"; exit 1 ;;
  esac
  if [ -e "${home%/home}" ]; then
    echo "FAILED: the wrapper left ${home%/home} behind after a program that ended with $want"
    rm -rf "${home%/home}"
    exit 1
  fi
done
echo "passed"
