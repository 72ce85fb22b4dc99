#!/usr/bin/env bash
# The host's own rows side by side, by hand (not run by CI): wrk -t4 -c64 for a bounded time against
# pellamund-host and nginx on loopback: the public error page against a static file of its size, a
# forwarded request against the back end asked directly and against nginx as a reverse proxy with a
# keep-alive upstream pool (a separate nginx, as the back end is), the p50 at one connection, and a
# 10 MB answer through the host. Usage: benchmarks/load/host-side-by-side.sh [BUILD_DIR]; DUR=5s.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
command -v nginx >/dev/null && command -v wrk >/dev/null || {
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends nginx-light wrk
}
DUR=${DUR:-5s}
W=$(mktemp -d /tmp/host-bench-XXXXXX)
BACK=18941; PROXY=18942; HOST=18943; STATIC=18944
chmod 755 "$W"; mkdir -p "$W/www" "$W/templates" "$W/logs" "$W/sys"
cp "$ROOT/host/templates/qvtrerror.htm" "$W/templates/"
PAGE="/exchange/alice/Inbox/qvtrerror.htm?err=404&serr=0&msg=Not%20found"
head -c 4096 /dev/urandom | base64 -w0 | head -c 4096 > "$W/www/forward.txt"
# The back end and the proxy are separate nginx processes, as a proxy in front of a mail server is.
nginx_conf() {  # name, server block
  cat > "$W/$1.conf" <<NGX
worker_processes auto;
error_log $W/$1-error.log;
pid $W/$1.pid;
events { worker_connections 4096; }
http { access_log off; keepalive_requests 1000000; $2 }
NGX
}
nginx_conf back "server { listen 127.0.0.1:$BACK; root $W/www; } server { listen 127.0.0.1:$STATIC; root $W/www; }"
nginx_conf proxy "upstream back { server 127.0.0.1:$BACK; keepalive 64; }
  server { listen 127.0.0.1:$PROXY; location / { proxy_pass http://back; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }"
cat > "$W/host.json" <<JSON
{"listen":{"address":"127.0.0.1","port":$HOST},"templates":"templates","publicPages":["qvtrerror.htm"],
 "libraries":{"Pellamund":"$BUILD/libraries/libPellamund.so","PellamundDelegation":"$BUILD/libraries/libPellamundDelegation.so"},
 "backend":{"url":"http://127.0.0.1:$BACK"},"logFileDirectory":"$W/logs","systemDirectory":"$W/sys",
 "languages":[{"name":"en","langId":4105,"resources":"$ROOT/resources/en.txt"}],"prefixes":[["en","en"]]}
JSON
nginx -c "$W/back.conf" -p "$W"
nginx -c "$W/proxy.conf" -p "$W"
"$BUILD/host/pellamund-host" --config "$W/host.json" >/dev/null 2>"$W/host.log" &
HPID=$!
trap 'kill $HPID 2>/dev/null; kill $(cat $W/back.pid) $(cat $W/proxy.pid) 2>/dev/null; sleep 0.5; rm -rf "$W"' EXIT
sleep 1
curl -s "http://127.0.0.1:$HOST$PAGE" > "$W/page.html"
head -c "$(stat -c %s "$W/page.html")" /dev/zero | tr '\0' 'x' > "$W/www/page.html"
rate() { wrk -t4 -c64 -d"$DUR" "$1" | awk '/Non-2xx/ {bad=$NF} /Requests\/sec/ {r=$2} END {print r (bad ? " (NON-2XX: " bad ")" : "")}'; }
p50() { wrk -t1 -c1 -d"$DUR" --latency "$1" | awk '$1=="50%" {print $2}'; }
echo "uptime: $(uptime)"
echo "error page bytes: $(stat -c %s "$W/page.html")"
echo "public error page (host):        $(rate "http://127.0.0.1:$HOST$PAGE") req/s"
echo "static file same size (nginx):   $(rate "http://127.0.0.1:$STATIC/page.html") req/s"
echo "back end asked directly:         $(rate "http://127.0.0.1:$BACK/forward.txt") req/s"
echo "forwarded by the host:           $(rate "http://127.0.0.1:$HOST/forward.txt") req/s"
echo "forwarded by nginx (keepalive):  $(rate "http://127.0.0.1:$PROXY/forward.txt") req/s"
echo "p50 at 1 connection: direct $(p50 "http://127.0.0.1:$BACK/forward.txt"), host $(p50 "http://127.0.0.1:$HOST/forward.txt"), nginx proxy $(p50 "http://127.0.0.1:$PROXY/forward.txt")"
head -c 10485760 /dev/urandom > "$W/www/big.bin"
curl -s -o "$W/got.bin" -w "10 MB through the host: %{http_code} %{size_download} bytes, " "http://127.0.0.1:$HOST/big.bin"; cmp -s "$W/got.bin" "$W/www/big.bin" && echo -n "equal" || echo -n "DIFFERENT"; echo "; host RSS $(ps -o rss= -p $HPID) KB"
echo "uptime: $(uptime)"
