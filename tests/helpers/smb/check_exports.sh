#!/bin/sh
# Lists the dynamic symbols a shared library defines and compares them with the label gate's
# nine exports.
set -eu
library=$1
expected='label_gate_accepted
label_gate_configure
label_gate_errno
label_gate_platform_supported
label_gate_reason
label_gate_reset_count
label_gate_seen
label_gate_target_is_safe
mount'
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $library differ:" >&2
  printf '%s\n' "$actual" >&2
  exit 1
fi
