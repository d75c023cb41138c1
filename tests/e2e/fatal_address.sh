# The fatal report's address is the place in ZEV's own code that called the
# failing host service: addr2line takes it back to that call's line. The
# line is found in the source by the call's text, never written down here.
source_dir=$(realpath "$(dirname "$0")/../..")
source "$(dirname "$0")/common.sh"
command -v addr2line >/dev/null || fail "addr2line is missing (binutils)"
if ! readelf -S "$ZEV" | grep '\.debug_line' >/dev/null; then
    echo "no line information in $ZEV" >&2
    exit 77
fi

# where_is FILE TEXT: the one line of FILE (in the source tree) that holds
# TEXT; a TEXT ending in $ must end the line.
where_is() {
    local lines text=${2%\$} at_end=0
    [ "$text" = "$2" ] || at_end=1
    lines=$(awk -v text="$text" -v at_end=$at_end '
        { at = index($0, text) }
        at && (!at_end || at + length(text) - 1 == length($0)) { print NR }' "$source_dir/$1")
    [ "$(printf '%s\n' "$lines" | grep -c .)" -eq 1 ] || fail "'$2' is not on exactly one line of $1"
    echo "$1:$lines"
}

# The address is the call's return address: one byte back is within the call.
source_of_report() {
    local address
    address=$(tail -n 1 out | sed -nE 's/.* at address ([0-9A-F]{4}):([0-9A-F]{4})\r$/\1\2/p')
    [ -n "$address" ] || fail "no address in '$(tail -n 1 out)'"
    addr2line -e "$ZEV" "$(printf '0x%x' $((0x$address - 1)))" | sed -E 's/ \(discriminator [0-9]+\)$//'
}

long_command="rec $(printf 'x%.0s' $(seq 1 106))" # with " 011593 ACT.LOG": 125 characters
long_tail=$(printf 'A%.0s' $(seq 1 32768))
# config (- for none) | arguments | message | file | the call's text
while IFS='|' read -r config args message file call; do
    rm -f zev.cfg act.log
    [ "$config" = - ] || printf '%s\r\n' "${!config}" >zev.cfg
    printf 'old\r\n' >act.log
    eval "zev_at '1993-01-15 23:59:02' $args"
    expect_status 1 "$message"
    tail -n 1 out | grep -q "^$message in module ZEV " || fail "$message: $(tail -n 1 out)"
    expected=$(where_is "$file" "$call")
    got=$(source_of_report)
    [ "${got%"/$expected"}" != "$got" ] ||
        fail "$message: the address maps to $got, expected $expected"
done <<'CASES'
-|act.log|File not found|run/archive_run.cpp|read_first_line("zev.cfg")
-|'nodir\act.log' /p|Path not found|note/archive_note.cpp|append_lines(state.source_name
long_command|act.log|Illegal function call|run/archive_run.cpp|run_command(command
-|"$long_tail"|Illegal function call|run/start_up.cpp|command_tail()
CASES
