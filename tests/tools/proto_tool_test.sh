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
# read_on ROAD TYPE INPUT OUT STATUS; an empty ROAD reads without --from.
read_on() {
  local road=$1 type=$2 input=$3 want_out=$4 want_status=$5
  local out status args=(read "$type")
  [ -n "$road" ] && args+=(--from "$road")
  out=$(printf '%s' "$input" | "$KORVEL_PROTO" "${args[@]}")
  status=$?
  if [ "$out" != "$want_out" ] || [ "$status" != "$want_status" ]; then
    echo "${args[*]} <<< '$input': got [$out] status $status, want [$want_out] status $want_status"
    fail=1
  fi
}
read_on '' ClientIdentity '{"user":"u","device":"d"}' '{"device":"d","user":"u","team_shared":false}' 0
read_on message ActorRef '{"account":"a"}' '{"account":"a","team_shared":false}' 0
read_on '' ClientIdentity '{"user":1}' 'error: invalid type: integer `1`, expected a string' 1
# The two roads differ where a key is repeated: a node message refuses it, a parsed value keeps
# the later one.
read_on message ActorRef '{"account":"a","account":"b"}' 'error: duplicate field `account`' 1
read_on value ActorRef '{"account":"a","account":"b"}' '{"account":"b","team_shared":false}' 0
read_on value-trip ActorRef '{"account":"b"}' '{"account":"b","team_shared":false}' 0
read_on value ActorRef '{"account":' 'error: EOF while parsing a value at line 1 column 11' 1
read_on value ClientIdentity '{"user":1}' 'error: invalid type: integer `1`, expected a string' 1
for bad in "--from" "--from nowhere" "--to value"; do
  # shellcheck disable=SC2086
  "$KORVEL_PROTO" read ActorRef $bad </dev/null 2>/dev/null
  [ $? = 2 ] || { echo "read ActorRef $bad should exit 2"; fail=1; }
done
# types: every declared name once, sorted bytewise, the envelopes and second names among them.
types=$("$KORVEL_PROTO" types) || { echo "types failed"; fail=1; }
[ "$types" = "$(printf '%s\n' "$types" | LC_ALL=C sort -u)" ] || { echo "types not sorted and unique"; fail=1; }
for name in ActorRef ClientIdentity ServerMessage ClientMessage PeerNode FeatureFlags \
  ServerMessage::FeatureFlags ServerMessage::ClusterPreferences ClientMessage::AppPerf; do
  printf '%s\n' "$types" | grep -qx "$name" || { echo "types lacks $name"; fail=1; }
done
# diag TYPE: the diagnostic text of the value read as in a node message, secrets redacted.
diag() {
  local type=$1 input=$2 want_out=$3 want_status=$4
  local out status
  out=$(printf '%s' "$input" | "$KORVEL_PROTO" diag "$type")
  status=$?
  if [ "$out" != "$want_out" ] || [ "$status" != "$want_status" ]; then
    echo "diag $type <<< '$input': got [$out] status $status, want [$want_out] status $want_status"
    fail=1
  fi
}
diag GitResetMode '"hard"' 'Hard' 0
diag TokenRotationNode '["67e55044-10b1-426f-9247-bb680e5fe0c8","n"]' \
  'TokenRotationNode { node_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, name: "n", reason: None }' 0
diag ActorRef '{"account":"a","account":"b"}' 'error: duplicate field `account`' 1
# A message by its variant name: its fields without the tag. A name that a record or the other
# direction also has is read only under the envelope's name.
read_on '' FeatureFlags '[[["x",true,"node"]],[true]]' \
  '{"flags":[{"id":"x","enabled":true,"source":"node"}],"cluster":{"early_access":true,"overrides":{},"updated_at":0}}' 0
read_on '' FeatureFlags '{"flags":[]}' 'error: missing field `cluster`' 1
read_on '' FeatureFlags '5' 'error: invalid type: integer `5`, expected struct variant ServerMessage::FeatureFlags' 1
read_on '' ServerMessage::ClusterPreferences '{"preferences":{}}' '{"preferences":{"values":{},"updated_at":0}}' 0
read_on '' ClusterPreferences '{}' '{"values":{},"updated_at":0}' 0
read_on value-trip GetClusterPreferences '{"x":1}' '{}' 0
diag AuthResult '{"success":true,"cluster_token":"s"}' \
  'AuthResult { success: true, message: None, daemon_version: None, platform: None, cluster_token: Some([redacted]), node_name: None, build_date: None, connection_id: None }' 0
"$KORVEL_PROTO" read AppPerf </dev/null 2>/dev/null
[ $? = 2 ] || { echo "a name both directions have should name no type"; fail=1; }
"$KORVEL_PROTO" diag NoSuchType </dev/null 2>/dev/null
[ $? = 2 ] || { echo "diag of an unknown type should exit 2"; fail=1; }
"$KORVEL_PROTO" diag </dev/null 2>/dev/null
[ $? = 2 ] || { echo "diag without a type should exit 2"; fail=1; }
"$KORVEL_PROTO" read NoSuchType </dev/null 2>/dev/null
[ $? = 2 ] || { echo "an unknown type should exit 2"; fail=1; }
"$KORVEL_PROTO" no-such-command </dev/null 2>/dev/null
[ $? = 2 ] || { echo "unknown command should exit 2"; fail=1; }
exit $fail
