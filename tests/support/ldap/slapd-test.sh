#!/usr/bin/env bash
# Throwaway slapd for tests.  Usage:
#   slapd-test.sh start DIR [LDIF...] -> starts slapd on 127.0.0.1 and a free port with data.ldif and
#                                        the extra LDIF files loaded; writes DIR/env (LDAP_TEST_URI etc.)
#                                        and DIR/slapd.pid
#   slapd-test.sh stop  DIR           -> stops that slapd by its PID
# Needs: apt-get install -y slapd ldap-utils  (DEBIAN_FRONTEND=noninteractive)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start|stop}; DIR=${2:?dir}
shift 2
SLAPD=/usr/sbin/slapd; SLAPADD=/usr/sbin/slapadd

# true while PID runs; a zombie counts as gone (orphans are reaped late by some PID 1s)
alive() {
  local st; st=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  st=${st##*) }; [ "${st%% *}" != Z ]
}
stop() {
  [ -f "$DIR/slapd.pid" ] || return 0
  local pid; pid=$(cat "$DIR/slapd.pid")
  if alive "$pid"; then
    kill -TERM "$pid"
    for _ in $(seq 100); do alive "$pid" || break; sleep 0.05; done
    if alive "$pid"; then kill -KILL "$pid"; fi
  fi
  rm -f "$DIR/slapd.pid"
}

start() {
  mkdir -p "$DIR/db"
  DIR=$(cd "$DIR" && pwd)
  cat > "$DIR/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $HERE/test-directory.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile  $DIR/slapd.pid.internal
argsfile $DIR/slapd.args
loglevel none
access to dn.exact="cn=Rita Read,ou=people,dc=example,dc=com" attrs=publicDelegates by users read
access to dn.base="" by dn.exact="cn=Nora Noroot,ou=people,dc=example,dc=com" none by * read
access to attrs=userPassword by self write by anonymous auth by * none
access to * by self write by users read by anonymous read
database mdb
maxsize 104857600
suffix "dc=example,dc=com"
rootdn "cn=admin,dc=example,dc=com"
rootpw secret
directory $DIR/db
# Lena: a directory that answers her searches with one entry at most (a size limit)
limits dn.exact="cn=Lena Limit,ou=people,dc=example,dc=com" size=1
index objectClass eq
index mail,proxyAddresses,sAMAccountName,mailNickname,cn,displayName,givenName,sn eq,sub
index uid,member,memberOf,objectSid eq
CONF
  "$SLAPADD" -q -f "$DIR/slapd.conf" -l "$HERE/data.ldif"
  local extra
  for extra in "$@"; do "$SLAPADD" -q -f "$DIR/slapd.conf" -l "$extra"; done
  local port pid
  for _ in 1 2 3 4 5; do
    port=$(( 20000 + RANDOM % 20000 ))
    # -d 0: stay in foreground (no fork), so $! is slapd's own PID
    rm -f "$DIR/slapd.pid.internal"
    "$SLAPD" -d 0 -f "$DIR/slapd.conf" -h "ldap://127.0.0.1:$port/" >"$DIR/slapd.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 200); do   # up to 10 s
      alive "$pid" || break
      # Our slapd writes its PID once it holds the port: until then an answer may come from another
      # test's server that took the same port.
      [ "$(cat "$DIR/slapd.pid.internal" 2>/dev/null)" = "$pid" ] || { sleep 0.05; continue; }
      if LDAPNOINIT=1 ldapsearch -x -H "ldap://127.0.0.1:$port/" -b "" -s base -LLL 1.1 >/dev/null 2>&1; then
        echo "$pid" > "$DIR/slapd.pid"
        printf 'LDAP_TEST_URI=ldap://127.0.0.1:%s/\nLDAP_TEST_BASE=dc=example,dc=com\nLDAP_TEST_BINDDN=cn=admin,dc=example,dc=com\nLDAP_TEST_PASSWORD=secret\n' "$port" > "$DIR/env"
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true   # port busy or failed: retry
  done
  echo "slapd failed to start; log:" >&2; cat "$DIR/slapd.log" >&2; return 1
}
case $cmd in start) start "$@" ;; stop) stop ;; *) echo "usage: $0 start|stop DIR [LDIF...]" >&2; exit 2 ;; esac
