# The example service and timer pass systemd-analyze verify without a word.
# verify wants ExecStart's program and the Documentation= page to exist, so
# a copy runs the built zev in a scratch directory, with the manual page on
# MANPATH. Skipped (77) where systemd-analyze is missing or cannot run.
source "$(dirname "$0")/common.sh"
zev=$(realpath "$1") source=$2

command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing: skipped"; exit 77; }
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$tmp/probe.service"
if ! systemd-analyze verify "$tmp/probe.service" >"$tmp/probe.out" 2>&1 || [ -s "$tmp/probe.out" ]; then
    cat "$tmp/probe.out"
    echo "systemd-analyze verify cannot run here: skipped"
    exit 77
fi

mkdir -p "$tmp/man/man1" "$tmp/logs"
cp "$source/doc/zev.1" "$tmp/man/man1/"
cp "$source/examples/zev.timer" "$tmp/"
sed -e "s|^ExecStart=/usr/bin/zev |ExecStart=$zev |" -e "s|^WorkingDirectory=.*|WorkingDirectory=$tmp/logs|" \
    "$source/examples/zev.service" >"$tmp/zev.service"
grep -q "^ExecStart=$zev act.log" "$tmp/zev.service" || fail "ExecStart is not /usr/bin/zev act.log"
grep -qx "Type=oneshot" "$tmp/zev.service" || fail "the service is not Type=oneshot"

MANPATH=$tmp/man systemd-analyze verify "$tmp/zev.service" "$tmp/zev.timer" >"$tmp/said" 2>&1 ||
    { cat "$tmp/said" >&2; fail "systemd-analyze verify: exit status"; }
[ ! -s "$tmp/said" ] || { cat "$tmp/said" >&2; fail "systemd-analyze verify warned"; }
echo "systemd units: ok"
