#!/usr/bin/env bash
# vaqdemo.sh BUILD: starts the scripted cluster-information daemon of the
# tests on loopback inside a network namespace of its own and runs ovxquery
# against it. Needs root for the namespace; otherwise it says so and stops.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
if [ "$(id -u)" -ne 0 ]; then
  echo "== ovxquery: skipped (the test daemon runs in a network namespace, which needs root)"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/qrt.conf" <<CONF
QRT_CONFDIR=$dir
QRT_SERVERDIR=$dir
QRT_TMPDIR=$dir
QRT_ENABLE_OVX=n
QRT_VAQ_PORT=36000
CONF
cat > "$dir/hosts" <<HOSTS
127.0.0.1 localdaemon
127.0.0.2 master1.demo.test
127.0.0.20 hosta
127.0.0.21 hostb
127.0.0.10 $(hostname)
HOSTS
cat > "$dir/script" <<SCRIPT
host localdaemon 127.0.0.1 36000
host master1.demo.test 127.0.0.2 36000
on localdaemon 4 * reply client/pipeline.txt:clusname.plain
on localdaemon 5 * reply client/pipeline.txt:mastername.demo
on localdaemon 12 * reply client/queries_host.txt:clusterlist.two
on master1.demo.test 12 * reply client/queries_host.txt:clusterlist.two
on master1.demo.test 6 * reply client/queries_host.txt:hostinfo.two
on master1.demo.test 8 * reply client/queries_cluster.txt:qrinfo.index
on master1.demo.test 1 * reply client/queries_cluster.txt:place.2_1
SCRIPT
echo "== ovxquery against the test daemon (tests/support/vaqd.py) on loopback"
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  coproc VAQD { python3 "$1/tests/support/vaqd.py" --script "$2/script" --log "$2/log" --fixtures "$1/tests/fixtures"; }
  read -r line <&"${VAQD[0]}"
  [ "$line" = ready ] || { echo "the test daemon did not start" >&2; exit 1; }
  rc=0
  QRT_ENVDIR="$2" "$3/examples/ovxquery" || rc=$?
  kill "$VAQD_PID" 2>/dev/null || true
  wait "$VAQD_PID" 2>/dev/null || true
  exit $rc
' demo "$top" "$dir" "$build"
