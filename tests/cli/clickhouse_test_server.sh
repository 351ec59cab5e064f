# Sourced by the Wine tests that run a real ClickHouse server: query, and
# start_clickhouse SERVER_SCRIPT FOLDER PASSWORD, which starts one with its
# data in FOLDER/server on ports picked at random and tried (a port in use
# fails the server at once, or is another's: a server is taken once it
# answers from FOLDER/server), and sets http_port, tcp_port and server_pid.
# Stopping it is the caller's: kill "$server_pid".

query() {
  curl -s -H 'X-ClickHouse-User: default' -H "X-ClickHouse-Key: $password" \
    --data-binary "$1" "http://127.0.0.1:$http_port/?output_format_json_quote_64bit_integers=0"
}

start_clickhouse() {
  local server_script=$1 folder=$2 password=$3 attempt path
  server_pid=""
  for attempt in 1 2 3 4 5 6; do
    http_port=$((20000 + RANDOM % 20000)) tcp_port=$((40000 + RANDOM % 20000))
    "$server_script" "$folder/server" "$http_port" "$tcp_port" --password "$password" \
      >"$folder/server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 300); do
      kill -0 "$server_pid" 2>/dev/null || break
      path=$(query "SELECT data_path FROM system.databases WHERE name = 'default'" 2>/dev/null || true)
      [ "${path#"$folder/server/"}" != "$path" ] && return 0
      sleep 0.1
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  echo "FAIL: no ClickHouse server started" >&2
  cat "$folder/server.out" >&2
  return 1
}
