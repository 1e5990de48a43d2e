#!/usr/bin/env bash
# scripts/setup on a machine that has every package asks no package server: run twice with
# apt-get, apt and sudo replaced by stand-ins that record the call and fail, it must succeed
# both times without calling them. A package name that dpkg never reports as installed (a
# virtual one) makes it call them.
set -euo pipefail
root=$1
build=$2
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 100\n' "$tool" "$fake" > "$fake/$tool"
  chmod +x "$fake/$tool"
done
for run in 1 2; do
  if ! PATH="$fake:$PATH" VELKARIS_BUILD_DIR="$build" "$root/scripts/setup" > "$fake/out" 2>&1; then
    echo "setup run $run failed:"; cat "$fake/out"
    exit 1
  fi
done
if [ -e "$fake/calls" ]; then
  echo "setup went to the package servers although everything is installed:"
  cat "$fake/calls"
  exit 1
fi
