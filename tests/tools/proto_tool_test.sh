#!/usr/bin/env bash
# korvel-proto json-check: output text and exit status for a few inputs.
set -u
fail=0
check() {
  local input=$1 want_out=$2 want_status=$3
  local out status
  out=$(printf '%s' "$input" | "$KORVEL_PROTO" json-check)
  status=$?
  if [ "$out" != "$want_out" ] || [ "$status" != "$want_status" ]; then
    echo "json-check <<< '$input': got [$out] status $status, want [$want_out] status $want_status"
    fail=1
  fi
}
check '{"b":1,"a":[true,null],"b":2}' '{"a":[true,null],"b":2}' 0
check ' {"x": 1.0, "y": -0, "z": 1e20} ' '{"x":1.0,"y":-0.0,"z":1e20}' 0
check '{"a":1,}' 'error: trailing comma at line 1 column 8' 1
check '' 'error: EOF while parsing a value at line 1 column 0' 1
check '[1] x' 'error: trailing characters at line 1 column 5' 1
# read TYPE: a declared type by its name, and by a second name.
read_as() {
  local type=$1 input=$2 want_out=$3 want_status=$4
  local out status
  out=$(printf '%s' "$input" | "$KORVEL_PROTO" read "$type")
  status=$?
  if [ "$out" != "$want_out" ] || [ "$status" != "$want_status" ]; then
    echo "read $type <<< '$input': got [$out] status $status, want [$want_out] status $want_status"
    fail=1
  fi
}
read_as ClientIdentity '{"user":"u","device":"d"}' '{"device":"d","user":"u","team_shared":false}' 0
read_as ActorRef '{"account":"a"}' '{"account":"a","team_shared":false}' 0
read_as ClientIdentity '{"user":1}' 'error: invalid type: integer `1`, expected a string' 1
"$KORVEL_PROTO" read NoSuchType </dev/null 2>/dev/null
[ $? = 2 ] || { echo "an unknown type should exit 2"; fail=1; }
"$KORVEL_PROTO" no-such-command </dev/null 2>/dev/null
[ $? = 2 ] || { echo "unknown command should exit 2"; fail=1; }
exit $fail
