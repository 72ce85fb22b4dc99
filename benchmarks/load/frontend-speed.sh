#!/usr/bin/env bash
# The host beside what users would otherwise put in front of their webmail, measured in one run on
# 127.0.0.1 with bounded wrk runs, ratios printed with the machine's load. Run by hand:
#
#   benchmarks/load/frontend-speed.sh [--build DIR] [--seconds N] [--rounds N]
#
# Each measure is run --rounds times (3), the rounds interleaved so that a change in the machine's
# load touches all measures alike, and the median is used; a run lasts --seconds (4).
# It brings the host and the libraries up to date (cmake --build DIR --target pellamund-host), installs
# nginx-light, wrk and curl when they are missing, and starts, all on 127.0.0.1 and free ports:
#   - nginx: a static server (the fast back end, also the static-file yardstick) and, as a second
#     instance, a reverse proxy with a keep-alive upstream pool to it;
#   - the test directory (tests/support/ldap/slapd-test.sh, as the tests start it);
#   - three hosts that differ only in their configuration: the libraries' log off, the log on
#     (settings 12=1, 14=1), and the sign-in memory off (directory.signInCacheSeconds 0).
# Every process it started is stopped at the end. The HTTP engine's own cost beside bare libcurl is
# measured by build/benchmarks/http_session_bench, not here.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build
SECONDS_PER_RUN=4
ROUNDS=3
while [ $# -gt 0 ]; do
  case $1 in
    --build) BUILD=$(cd "${2:?}" && pwd); shift 2 ;;
    --seconds) SECONDS_PER_RUN=${2:?}; shift 2 ;;
    --rounds) ROUNDS=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seconds N] [--rounds N]" >&2; exit 2 ;;
  esac
done
case $SECONDS_PER_RUN in ''|*[!0-9]*) echo "--seconds takes a whole number" >&2; exit 2 ;; esac
case $ROUNDS in ''|*[!0-9]*) echo "--rounds takes a whole number" >&2; exit 2 ;; esac
[ "$SECONDS_PER_RUN" -ge 1 ] && [ "$SECONDS_PER_RUN" -le 60 ] || { echo "--seconds: 1 to 60" >&2; exit 2; }
[ "$ROUNDS" -ge 1 ] && [ "$ROUNDS" -le 9 ] || { echo "--rounds: 1 to 9" >&2; exit 2; }

need=()
for tool in nginx:nginx-light wrk:wrk curl:curl; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || [ -x "/usr/sbin/${tool%%:*}" ] || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cmake --build "$BUILD" --target pellamund-host -j "${JOBS:-3}" >/dev/null
HOST=$BUILD/host/pellamund-host

WORK=$(mktemp -d /tmp/frontend-speed-XXXXXX)
chmod 755 "$WORK"   # nginx's workers may run as another user
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [ -f "$WORK/slapd/slapd.pid" ] && "$ROOT/tests/support/ldap/slapd-test.sh" stop "$WORK/slapd" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port nothing listens on (a small race with other programs, which a failed start then shows).
free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 30000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

wait_http() {  # URL: up to 10 s for an answer of any status
  for _ in $(seq 200); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "no answer from $1" >&2
  return 1
}

# --- the directory -------------------------------------------------------------------------------
"$ROOT/tests/support/ldap/slapd-test.sh" start "$WORK/slapd" >"$WORK/slapd-start.log" 2>&1 ||
  { cat "$WORK/slapd-start.log" >&2; exit 1; }
LDAP_URI=$(sed -n 's/^LDAP_TEST_URI=//p' "$WORK/slapd/env")

# --- three hosts ---------------------------------------------------------------------------------
BACKEND_PORT=$(free_port)
ERROR_PAGE="/exchange/alice/Inbox/qvtrerror.htm?err=404&serr=0&msg=Not%20found"
SIGNED_IN_PAGE="/exchange/alice/Inbox/CommonStrings.srf"   # public: served with and without credentials
FORWARDED="/exchange/alice/Inbox/static.html"             # no template: forwarded to the back end
AUTH="Authorization: Basic $(printf 'alice:alicepw' | base64)"

start_host() {  # NAME LOG(0|1) SIGN_IN_CACHE_SECONDS -> sets PORT_<NAME>
  local name=$1 log=$2 cache=$3
  cat >"$WORK/host-$name.json" <<JSON
{
  "listen": {"address": "127.0.0.1", "port": 0},
  "templates": "$ROOT/host/templates",
  "publicPages": ["qvtrerror.htm", "CommonStrings.srf"],
  "backend": {"url": "http://127.0.0.1:$BACKEND_PORT", "timeoutSeconds": 30},
  "directory": {"url": "$LDAP_URI", "base": "dc=example,dc=com", "signInCacheSeconds": $cache},
  "settings": {"0": {"8": 30, "12": $log, "13": 10240, "14": $log, "103": 0, "106": "en"}},
  "languages": [{"name": "en", "langId": 4105, "resources": "$ROOT/resources/en.txt"}],
  "prefixes": [["en", "en"]],
  "logFileDirectory": "$WORK/logs-$name",
  "systemDirectory": "$WORK/system-$name"
}
JSON
  "$HOST" --config "$WORK/host-$name.json" >"$WORK/host-$name.out" 2>"$WORK/host-$name.err" &
  PIDS+=($!)
  local port=
  for _ in $(seq 200); do
    port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$WORK/host-$name.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "host $name did not start:" >&2; cat "$WORK/host-$name.err" >&2; exit 1; }
  printf -v "PORT_$name" '%s' "$port"
}
start_host quiet 0 60
start_host logging 1 60
start_host nocache 0 0

# --- nginx: the back end (static files) and a reverse proxy to it ---------------------------------
mkdir -p "$WORK/www/exchange/alice/Inbox" "$WORK/nginx/logs" "$WORK/nginx/tmp"
chmod -R a+rX "$WORK/www"
ERROR_PAGE_BYTES=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$PORT_quiet$ERROR_PAGE")
[ "$ERROR_PAGE_BYTES" -gt 0 ] || { echo "the host's error page is empty" >&2; exit 1; }
head -c "$ERROR_PAGE_BYTES" /dev/zero | tr '\0' 'x' >"$WORK/www$FORWARDED"
PROXY_PORT=$(free_port)
# The back end and the reverse proxy are two nginx instances: a proxy whose upstream is served by its
# own worker would skip the wake-up that any front end of a separate mail server pays.
nginx_conf() {  # NAME SERVER-BLOCK
  mkdir -p "$WORK/nginx/$1/tmp"
  cat >"$WORK/nginx/$1.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/$1.pid;
error_log $WORK/nginx/logs/$1-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/nginx/$1/tmp/body;
  proxy_temp_path $WORK/nginx/$1/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/$1/tmp/fastcgi;
  default_type text/html;
$2
}
CONF
  "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/logs/$1-error.log" -c "$WORK/nginx/$1.conf" -g 'daemon off;' \
    >"$WORK/nginx/$1.out" 2>&1 &
  PIDS+=($!)
}
nginx_conf backend "  server {
    listen 127.0.0.1:$BACKEND_PORT;
    root $WORK/www;
  }"
nginx_conf proxy "  upstream backend {
    server 127.0.0.1:$BACKEND_PORT;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$PROXY_PORT;
    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
    }
  }"
wait_http "http://127.0.0.1:$BACKEND_PORT$FORWARDED"
wait_http "http://127.0.0.1:$PROXY_PORT$FORWARDED"

# Each answer must be what the row means before it is timed.
expect() {  # STATUS URL [HEADER]
  local got
  got=$(curl -s -o /dev/null -w '%{http_code}' ${3:+-H "$3"} "$2")
  [ "$got" = "$1" ] || { echo "expected $1 from $2, got $got" >&2; exit 1; }
}
expect 200 "http://127.0.0.1:$PORT_quiet$ERROR_PAGE"
expect 200 "http://127.0.0.1:$PORT_logging$ERROR_PAGE"
expect 200 "http://127.0.0.1:$PORT_quiet$FORWARDED"
expect 200 "http://127.0.0.1:$PORT_quiet$SIGNED_IN_PAGE" "$AUTH"
expect 200 "http://127.0.0.1:$PORT_nocache$SIGNED_IN_PAGE" "$AUTH"
expect 401 "http://127.0.0.1:$PORT_quiet$SIGNED_IN_PAGE" "Authorization: Basic $(printf 'alice:wrong' | base64)"

# --- the runs ------------------------------------------------------------------------------------
# wrk's latency with its unit -> microseconds.
to_us() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else f = 1
    printf "%.0f", n * f }'
}
declare -A RPS_ALL P50_ALL
# run NAME CONNECTIONS URL [HEADER]: one bounded wrk run; its req/s and p50 (µs) are added to NAME's.
run() {
  local name=$1 connections=$2 url=$3 header=${4:-} threads=4 out rps p50 bad
  [ "$connections" -lt "$threads" ] && threads=$connections
  out=$(wrk -t"$threads" -c"$connections" -d"${SECONDS_PER_RUN}s" --latency ${header:+-H "$header"} "$url")
  rps=$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  bad=$(awk '/Non-2xx or 3xx responses:/ {print $5 " answers not 2xx"} /Socket errors:/ {print "socket errors"}' <<<"$out")
  [ -z "$bad" ] || echo "  warning: $name: $bad" >&2
  RPS_ALL[$name]+="$rps "
  P50_ALL[$name]+="$p50 "
  printf '  %-24s %3s conn %9s req/s   p50 %7s us\n' "$name" "$connections" "$rps" "$p50"
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(uptime)"
echo "runs: $ROUNDS rounds of wrk -t4 -c64 -d${SECONDS_PER_RUN}s (latency rows: -t1 -c1), medians below;" \
  "the error page and the static file: $ERROR_PAGE_BYTES bytes"
H=http://127.0.0.1
for round in $(seq "$ROUNDS"); do
  echo " round $round"
  run static_nginx           64 "$H:$BACKEND_PORT$FORWARDED"
  run error_page_host        64 "$H:$PORT_quiet$ERROR_PAGE"
  run forward_host           64 "$H:$PORT_quiet$FORWARDED"
  run forward_nginx          64 "$H:$PROXY_PORT$FORWARDED"
  run direct_c1               1 "$H:$BACKEND_PORT$FORWARDED"
  run forward_host_c1         1 "$H:$PORT_quiet$FORWARDED"
  run forward_nginx_c1        1 "$H:$PROXY_PORT$FORWARDED"
  run page_anonymous         64 "$H:$PORT_quiet$SIGNED_IN_PAGE"
  run page_signed_in         64 "$H:$PORT_quiet$SIGNED_IN_PAGE" "$AUTH"
  run page_signed_in_nocache 64 "$H:$PORT_nocache$SIGNED_IN_PAGE" "$AUTH"
  run error_page_logging     64 "$H:$PORT_logging$ERROR_PAGE"
done
echo "load after:  $(uptime)"

for name in "${!RPS_ALL[@]}"; do
  printf -v "RPS_$name" '%s' "$(median "${RPS_ALL[$name]}")"
  printf -v "P50_$name" '%s' "$(median "${P50_ALL[$name]}")"
done
# The median over the rounds of each round's own ratio: both sides of a ratio ran side by side.
paired() {  # A B [C]: ratio of A to B, or with C, of (A - C) to (B - C); from lists of the rounds' figures
  awk -v a="$1" -v b="$2" -v c="${3:-}" 'BEGIN {
    n = split(a, x, " "); split(b, y, " "); split(c, z, " ")
    for (i = 1; i <= n; i++) { d = y[i] - z[i]; r[i] = d > 0 ? (x[i] - z[i]) / d : 0 }
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    printf "%.2f", r[int((n + 1) / 2)] }'
}
added_host=$(( P50_forward_host_c1 - P50_direct_c1 ))
added_nginx=$(( P50_forward_nginx_c1 - P50_direct_c1 ))
cat <<TABLE

Figures are medians over the rounds; a ratio is the median of the rounds' own ratios.

| measure | figures | ratio | goal |
|---|---|---|---|
| public error page vs nginx, static file of the same size | $RPS_error_page_host vs $RPS_static_nginx req/s | $(paired "${RPS_ALL[error_page_host]}" "${RPS_ALL[static_nginx]}")x | >= 0.5x |
| forwarded request vs the back end asked directly | $RPS_forward_host vs $RPS_static_nginx req/s | $(paired "${RPS_ALL[forward_host]}" "${RPS_ALL[static_nginx]}")x | >= 0.5x |
| forwarded request vs nginx reverse proxy (keep-alive pool) | $RPS_forward_host vs $RPS_forward_nginx req/s | $(paired "${RPS_ALL[forward_host]}" "${RPS_ALL[forward_nginx]}")x | >= 0.8x |
| latency added at one connection, p50 (host vs nginx proxy) | ${added_host} vs ${added_nginx} us (direct p50 ${P50_direct_c1} us) | $(paired "${P50_ALL[forward_host_c1]}" "${P50_ALL[forward_nginx_c1]}" "${P50_ALL[direct_c1]}")x | host <= nginx (<= 1x) |
| signed-in page (Basic) vs the same page without credentials | $RPS_page_signed_in vs $RPS_page_anonymous req/s | $(paired "${RPS_ALL[page_signed_in]}" "${RPS_ALL[page_anonymous]}")x | >= 0.5x |
| the same, sign-in memory off (signInCacheSeconds 0) | $RPS_page_signed_in_nocache vs $RPS_page_anonymous req/s | $(paired "${RPS_ALL[page_signed_in_nocache]}" "${RPS_ALL[page_anonymous]}")x | (for comparison) |
| libraries' log on (12=1, 14=1) vs off, error page | $RPS_error_page_logging vs $RPS_error_page_host req/s | $(paired "${RPS_ALL[error_page_logging]}" "${RPS_ALL[error_page_host]}")x | >= 0.67x |
| HTTP engine vs bare libcurl, 1 and 32 threads | run $BUILD/benchmarks/http_session_bench | | <= 1.3x |
TABLE
