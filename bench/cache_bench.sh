#!/usr/bin/env bash
# The cache's speed and memory against the tools a user would otherwise use,
# all in one run on this machine:
#   1. a 2 GiB download from nginx over HTTPS on loopback: curl -o vs the
#      download job in turns, five rounds each (throughput, peak RSS), then
#      the same download cut three times by restarting nginx: bytes sent in
#      all vs the file's size;
#   2. a 20,000-entry ~400 MB archive made by zip -r: bsdtar -xf vs the
#      extraction with one and with two inflaters (wall time, peak RSS);
#   3. dirSize vs du -sb on the extracted tree.
# Needs nginx-light, libarchive-tools, zip, curl (scripts/setup --test) and a
# build with build/bench/cache_bench and cache_files_bench. Usage: bench/cache_bench.sh [build dir]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
BENCH="$BUILD/bench/cache_bench"
FILES_BENCH="$BUILD/bench/cache_files_bench"
W=$(mktemp -d /tmp/dalvo-cache-bench-XXXXXX)
NGINX_PID=""
cleanup() {
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
t() { local s=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $s" | bc; }

echo "== download (2 GiB, nginx HTTPS on loopback)"
mkdir -p "$W/www" "$W/logs" "$W/dl"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$W/key.pem" -out "$W/cert.pem" 2>/dev/null
head -c 2147483648 /dev/urandom > "$W/www/DalvoCache.zip"
PORT=$((20000 + RANDOM % 20000))
cat > "$W/nginx.conf" <<CONF
worker_processes 1;
# A stop cuts running transfers after this long, and still logs them.
worker_shutdown_timeout 200ms;
pid $W/nginx.pid;
error_log $W/logs/error.log;
events { worker_connections 64; }
http {
  access_log $W/logs/access.log;
  log_format sent '\$request_method \$http_range \$body_bytes_sent';
  client_body_temp_path $W; proxy_temp_path $W; fastcgi_temp_path $W; uwsgi_temp_path $W; scgi_temp_path $W;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $W/cert.pem; ssl_certificate_key $W/key.pem;
    root $W/www;
    access_log $W/logs/sent.log sent;
  }
}
CONF
start_nginx() {
  nginx -p "$W" -c "$W/nginx.conf" -g 'daemon off;' 2>>"$W/logs/start.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$W/cert.pem" -r 0-0 "https://127.0.0.1:$PORT/DalvoCache.zip" && return
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$W/logs/start.log")" >&2
  return 1
}
start_nginx
URL="https://127.0.0.1:$PORT/DalvoCache.zip"
# Each transfer starts with no dirty pages left by the one before, so that
# neither pays for the other's writeback. The two take turns, five rounds
# each; the disk of a shared machine has slow spells, so the medians compare.
curl_times=() ours_times=()
for round in 1 2 3 4 5; do
  sync
  s=$(date +%s.%N)
  curl -s --cacert "$W/cert.pem" -o "$W/curl.bin" "$URL"
  e=$(echo "$(date +%s.%N) - $s" | bc)
  curl_times+=("$e")
  echo "curl -o   round $round: $e s, $(echo "2147483648 / $e / 1000000" | bc) MB/s"
  rm -f "$W/curl.bin" "$W/dl/"*
  sync
  line=$(DALVO_CA_FILE="$W/cert.pem" "$BENCH" download "$URL" "$W/dl")
  echo "ours      round $round: $line"
  ours_times+=("$(awk '{print $2}' <<<"$line")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
cm=$(median "${curl_times[@]}") om=$(median "${ours_times[@]}")
echo "median: curl -o $cm s, ours $om s: ours at $(echo "scale=2; $cm / $om" | bc)x curl's throughput"
rm -f "$W/dl/"*

echo "== download cut three times (nginx restarted mid-transfer)"
rm -f "$W/dl/"* ; : > "$W/logs/sent.log"
DALVO_CA_FILE="$W/cert.pem" "$BENCH" download "$URL" "$W/dl" > "$W/cut.txt" &
DL=$!
for at in 1.3 2.9 4.1; do
  sleep "$at"
  kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true
  start_nginx
done
wait "$DL"
sed 's/^/ours after cuts: /' "$W/cut.txt"
# The one-byte GETs are start_nginx's readiness checks, not the download's.
sent=$(awk '$1=="GET" && $2!="bytes=0-0"{s+=$NF} END{printf "%.0f", s}' "$W/logs/sent.log")
echo "requests (method, range, body bytes sent):"; sed 's/^/  /' "$W/logs/sent.log"
echo "body bytes sent in all: $sent, file size: 2147483648, fetched twice: $((sent - 2147483648))"
cmp "$W/www/DalvoCache.zip" "$W/dl/DalvoCache.zip" && echo "file identical to the source"
kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=""
rm -rf "$W/www" "$W/dl"

echo "== extraction (20,000 entries, ~400 MB, zip -r)"
"$FILES_BENCH" mktree "$W/tree" 20000 20000
(cd "$W/tree" && zip -q -r "$W/cache.zip" server-cache-priv)
echo "archive: $(stat -c %s "$W/cache.zip") bytes"
rm -rf "$W/tree"
for round in 1 2; do
  mkdir -p "$W/x-bsdtar"
  s=$(date +%s.%N); bsdtar -xf "$W/cache.zip" -C "$W/x-bsdtar"; e=$(echo "$(date +%s.%N) - $s" | bc)
  echo "bsdtar -xf round $round: $e s"
  rm -rf "$W/x-bsdtar"
  "$FILES_BENCH" extract "$W/cache.zip" "$W/x1" 1 | sed "s/^/ours round $round: /"
  rm -rf "$W/x1"
  "$FILES_BENCH" extract "$W/cache.zip" "$W/x2" 2 | sed "s/^/ours round $round: /"
  [[ $round == 2 ]] || rm -rf "$W/x2"
done

echo "== dirSize vs du -sb (the extracted tree)"
for round in 1 2 3; do
  s=$(date +%s.%N); du -sb "$W/x2" >/dev/null; e=$(echo "$(date +%s.%N) - $s" | bc)
  echo "du -sb round $round: $e s ($(du -sb "$W/x2" | cut -f1) bytes incl. folders)"
  "$FILES_BENCH" dirsize "$W/x2" | sed "s/^/ours round $round: /"
done
