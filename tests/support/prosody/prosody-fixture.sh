#!/bin/sh
# Starts or stops a throwaway Prosody on 127.0.0.1 for the tests.
#
#   prosody-fixture.sh start DIR    fresh config, data, certificate and
#                                   accounts in DIR, Prosody started, the
#                                   connection facts written to DIR/info.json
#   prosody-fixture.sh stop DIR     stops that Prosody and removes DIR
#   prosody-fixture.sh halt DIR     stops that Prosody and keeps DIR
#   prosody-fixture.sh resume DIR   starts Prosody again on DIR's config
#                                   and data, on the same ports
#
# start takes the user names to register after DIR; without any it
# registers the accounts the shared tests use.
#
# Only the Prosody started for DIR is ever stopped: its pid file is checked
# against the config path before anything is killed.
set -u

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
    echo "usage: $0 start DIR [USER...] | stop|halt|resume DIR" >&2
    exit 2
fi

domain=velto.test
proxy=proxy.$domain
config=$dir/prosody.cfg.lua
pidfile=$dir/prosody.pid

as_prosody() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u prosody -- "$@"
    else
        "$@"
    fi
}

stop_stale() {
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile" 2>/dev/null)
    case "$pid" in ''|*[!0-9]*) return 0 ;; esac
    # A recycled pid is left alone: only a process running this config goes.
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$config"; then
        kill "$pid" 2>/dev/null
        i=0
        while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$pidfile"
}

# Two distinct free loopback ports, held together while the system picks them.
free_ports() {
    python3 -c 'import socket
held = [socket.socket() for _ in range(2)]
for s in held: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))'
}

# Whether something listens on 127.0.0.1:$1, read from the kernel's table
# (state 0A) rather than by starting an interpreter for each try.
listening() {
    grep -q "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp
}

# Runs Prosody on the config in DIR and waits until it takes connections on
# c2s_port: up to a minute, since a machine busy with other builds can take
# that long to start an interpreter.
launch() {
    # Detached from the test's session so that CTest does not wait for it.
    if [ "$(id -u)" -eq 0 ]; then
        setsid runuser -u prosody -- prosody --config "$config" -F >>"$dir/stdout.log" 2>&1 </dev/null &
    else
        setsid prosody --config "$config" -F >>"$dir/stdout.log" 2>&1 </dev/null &
    fi

    i=0
    until listening "$c2s_port"; do
        i=$((i + 1))
        if [ "$i" -gt 300 ]; then
            echo "prosody did not start listening on 127.0.0.1:$c2s_port" >&2
            cat "$dir/stdout.log" "$dir/prosody.log" >&2 2>/dev/null
            exit 1
        fi
        sleep 0.2
    done
}

case "$action" in
stop)
    stop_stale
    rm -rf "$dir"
    exit 0
    ;;
halt)
    stop_stale
    exit 0
    ;;
resume)
    [ -f "$config" ] || { echo "no config in $dir: start it first" >&2; exit 1; }
    stop_stale
    c2s_port=$(sed -n 's/^c2s_ports = { \([0-9]*\) }$/\1/p' "$config")
    launch
    echo "prosody listening again on 127.0.0.1:$c2s_port"
    exit 0
    ;;
start) shift 2 ;;
*) echo "unknown action $action" >&2; exit 2 ;;
esac
command -v prosody >/dev/null || { echo "prosody is not installed (scripts/install-deps.sh)" >&2; exit 1; }

stop_stale
rm -rf "$dir"
mkdir -p "$dir/data" || exit 1
chmod 755 "$dir"

ports=$(free_ports) || exit 1
c2s_port=${ports% *}
proxy_port=${ports#* }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=$domain" -addext "subjectAltName=DNS:$domain,DNS:$proxy,IP:127.0.0.1" \
    -keyout "$dir/$domain.key" -out "$dir/$domain.crt" >"$dir/openssl.log" 2>&1 || {
    cat "$dir/openssl.log" >&2
    exit 1
}

cat >"$config" <<CONFIG
-- Throwaway test server; every address is on the loopback interface.
pidfile = "$pidfile"
data_path = "$dir/data"
plugin_paths = {}
interfaces = { "127.0.0.1" }
local_interfaces = { "127.0.0.1" }
c2s_ports = { $c2s_port }
c2s_interfaces = { "127.0.0.1" }
s2s_ports = {}
http_ports = {}
https_ports = {}
c2s_direct_tls_ports = {}
proxy65_ports = { $proxy_port }
proxy65_interfaces = { "127.0.0.1" }
certificates = "$dir"
daemonize = false
log = { { levels = { min = "info" }, to = "file", filename = "$dir/prosody.log" } }
admins = {}
modules_enabled = { "roster", "saslauth", "tls", "disco", "ping", "posix", "version" }
modules_disabled = { "s2s", "offline", "admin_shell", "c2s_direct_tls" }
allow_registration = false
authentication = "internal_hashed"
storage = "internal"
c2s_require_encryption = true
ssl = { certificate = "$dir/$domain.crt", key = "$dir/$domain.key" }

VirtualHost "$domain"
    ssl = { certificate = "$dir/$domain.crt", key = "$dir/$domain.key" }

Component "$proxy" "proxy65"
    proxy65_address = "127.0.0.1"
CONFIG

if [ "$(id -u)" -eq 0 ]; then
    chown -R prosody:prosody "$dir"
fi

accounts=""
# alice, bob and carol are shared; the contact-list tests change the rosters
# of rosa, rita, ruth, rick and ron and keep them to themselves.
[ $# -gt 0 ] || set -- alice bob carol rosa rita ruth rick ron
for user in "$@"; do
    password="${user}-pw-中文"
    as_prosody prosodyctl --config "$config" register "$user" "$domain" "$password" \
        >>"$dir/register.log" 2>&1 || {
        echo "prosodyctl register $user failed:" >&2
        cat "$dir/register.log" >&2
        exit 1
    }
    accounts="$accounts${accounts:+,}{\"user\":\"$user\",\"password\":\"$password\"}"
done

launch

cat >"$dir/info.json.tmp" <<INFO
{"host":"127.0.0.1","port":$c2s_port,"domain":"$domain",
 "certificate":"$dir/$domain.crt",
 "proxy":{"jid":"$proxy","host":"127.0.0.1","port":$proxy_port},
 "accounts":[$accounts]}
INFO
mv "$dir/info.json.tmp" "$dir/info.json"
echo "prosody listening on 127.0.0.1:$c2s_port (proxy65 on $proxy_port), facts in $dir/info.json"
