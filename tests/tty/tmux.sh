# Shared by the terminal scripts: a detached tmux server of their own (by
# its socket), a pane to run ZEV in, and the screen read back.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/common.sh"
command -v tmux >/dev/null || fail "tmux is missing"
socket="zevtty$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; clean_up' EXIT
export LANG=C.UTF-8 TZ=UTC

# Ends this test's tmux server, if any, and waits until it is gone: a new
# session would otherwise reach the server that is still going.
end_server() {
    tmux -L "$socket" kill-server 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        tmux -L "$socket" list-sessions >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    fail "the tmux server did not end"
}

# in_tmux WIDTH HEIGHT COMMAND: runs COMMAND in a fresh pane of that size
# with the fixed clock; its raw output goes to ./raw, its status to ./rc,
# `stty -a` before and after to ./stty.before and ./stty.after. Returns
# once the command has started; finish_tmux waits for its end.
in_tmux() {
    local width=$1 height=$2 command=$3
    end_server
    rm -f raw rc stty.before stty.after
    cat >"$work/pane.sh" <<SH
cd '$PWD'
tmux -L '$socket' wait-for go
stty -a >stty.before
env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='1993-01-15 23:59:02' $command
echo \$? >rc
stty -a >stty.after
tmux -L '$socket' wait-for -S done
exec sleep 600
SH
    tmux -L "$socket" -f /dev/null new-session -d -x "$width" -y "$height" -s zev "bash --norc --noprofile '$work/pane.sh'"
    tmux -L "$socket" set-option -g status off
    tmux -L "$socket" pipe-pane -o -t zev "cat >'$PWD/raw'"
    tmux -L "$socket" wait-for -S go
}
finish_tmux() {
    timeout 20 tmux -L "$socket" wait-for done || fail "the pane did not finish"
    capture
}
capture() { tmux -L "$socket" capture-pane -p -t zev >screen; }
row() { sed -n "$(($1 + 1))p" screen; } # 0-based
expect_row() { [ "$(row "$1")" = "$2" ] || { cat -A screen >&2; fail "$3: row $1 is '$(row "$1")', expected '$2'"; }; }
expect_rows() { [ "$(wc -l <screen)" -eq "$1" ] || fail "capture has $(wc -l <screen) rows, expected $1"; }

# in_shell: an interactive shell with job control, prompt "$ ", in a fresh
# 80x25 pane in this directory; type_line types a line and Enter into it.
in_shell() {
    end_server
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s zev -c "$PWD" \
        "env PS1='$ ' bash --norc --noprofile -i"
    tmux -L "$socket" set-option -g status off
    wait_for_screen '$'
}
type_keys() { tmux -L "$socket" send-keys -t zev -l "$1"; }
type_line() {
    type_keys "$1"
    tmux -L "$socket" send-keys -t zev Enter
}
# wait_for_screen TEXT: until the screen shows TEXT, 10 s at most.
wait_for_screen() {
    for _ in $(seq 1 100); do
        capture
        grep -qF -- "$1" screen && return 0
        sleep 0.1
    done
    cat screen >&2
    fail "the screen never showed '$1'"
}
