# ZEV started from an interactive shell with job control: as a background
# job it never stops for the terminal, and keys typed ahead while the
# archiver runs are still the shell's afterwards.
source "$(dirname "$0")/tmux.sh"
clock="env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='1993-01-15 23:59:02'"

# A background job ends by itself: after a child program (the cursor is not
# asked for) and at the fatal stop (no key is waited for). A job stopped for
# the terminal would give `wait` the status 128 + SIGTTOU.
while IFS='|' read -r config args status; do
    rm -f zev.cfg rc
    [ -z "$config" ] || printf '%s\r\n' "$config" >zev.cfg
    printf 'old\r\n' >act.log
    in_shell
    type_line "$clock '$ZEV' $args & wait \$!; echo \$? >rc; tmux -L '$socket' wait-for -S done"
    timeout 20 tmux -L "$socket" wait-for done || fail "background '$args': the shell did not go on"
    [ "$(cat rc)" = "$status" ] || fail "background '$args': status $(cat rc), expected $status"
done <<'CASES'
|act.log /k /p|0
|act.log|1
CASES

# Typed while the archiver runs: a whole line, which the shell then runs,
# and a line begun then and ended after ZEV.
cat >"$work/bin/waiter" <<'SH'
#!/bin/bash
touch "$REC_OUT/started"
while [ ! -e "$REC_OUT/go" ]; do sleep 0.05; done
SH
chmod +x "$work/bin/waiter"
export REC_OUT=$work
printf 'waiter\r\n' >zev.cfg
while IFS='|' read -r during after; do
    rm -f "$work/started" "$work/go" typed
    printf 'old\r\n' >act.log
    in_shell
    type_line "$clock '$ZEV' act.log /k; tmux -L '$socket' wait-for -S done"
    for _ in $(seq 1 100); do [ -e "$work/started" ] && break; sleep 0.1; done
    [ -e "$work/started" ] || fail "typed ahead: the archiver did not start"
    if [ -z "$after" ]; then type_line "$during"; else type_keys "$during"; fi
    wait_for_screen "$during" # echoed: the terminal holds the keys
    touch "$work/go"
    timeout 20 tmux -L "$socket" wait-for done || fail "typed ahead '$during': ZEV did not end"
    [ -z "$after" ] || type_line "$after"
    for _ in $(seq 1 50); do [ -s typed ] && break; sleep 0.1; done
    [ "$(cat typed 2>/dev/null)" = TYPEDAHEAD ] || {
        cat screen >&2
        fail "typed ahead '$during': the shell did not get the keys"
    }
done <<'CASES'
echo TYPEDAHEAD >typed|
echo TYPED|AHEAD >typed
CASES
