# zev.cfg: each case's report tail, status, and what happened to the log.
source "$(dirname "$0")/common.sh"
make_recorder

# case NAME CFG-BYTES(printf format, or - for no file) STATUS LAST-LINE
# The log must be untouched unless STATUS is 0 with an archiver named.
case_of() {
    local what=$1 cfg=$2 status=$3 last=$4
    rm -f zev.cfg
    [ "$cfg" = - ] || printf "$cfg" >zev.cfg
    printf 'log\r\n' >act.log
    zev_at "1993-01-15 23:59:02" act.log /k
    expect_status "$status" "$what"
    mask_address out | tail -n 1 | tr -d '\r' >last
    [ "$(cat last)" = "$last" ] || fail "$what: last line '$(cat last)', expected '$last'"
}

case_of "missing" - 1 "File not found in module ZEV      at address SSSS:OOOO"
mask_address out | tail -n 3 | head -n 1 | grep -q "Today's date is" || fail "missing: not right after the date line"
printf 'log\r\n' | expect_bytes act.log "log after a missing zev.cfg"

case_of "empty" '' 1 "Input past end of file in module ZEV      at address SSSS:OOOO"
case_of "1Ah first" '\032rec\r\n' 1 "Input past end of file in module ZEV      at address SSSS:OOOO"
case_of "empty first line" '\r\nrec\r\n' 1 \
    "No archive program specified in ZEV.CFG, program ended without functioning."
printf 'log\r\n' | expect_bytes act.log "log after the refusal"
[ ! -e "$work/rec.args" ] || fail "a command ran after the refusal"

# Blanks are an archiver: shown as they stand; the interpreter finds no program.
case_of "blanks" '   \r\n' 2 "Archive program failed   > not found"
grep -q "^Archive program used     >    "$'\r'"$" out || fail "blanks not shown as they stand"

# Lines ended by LF alone, as the host writes them (echo ARCHIVER >zev.cfg):
# the first line ends at its LF, and that line alone is the archiver.
cat >"$work/bin/recsh" <<'SH'
#!/bin/bash
printf '%s' "$2" >"$REC_OUT/recsh.text"
zip -qj 011593.zip act.log
SH
chmod +x "$work/bin/recsh"
printf 'log\r\n' >act.log
rm -f 011593*
echo rec >zev.cfg
echo ignored >>zev.cfg
COMSPEC="$work/bin/recsh" zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "lf-only lines"
# The log's word is handed over as its host path.
printf 'rec 011593 act.log' | expect_bytes "$work/recsh.text" "command text from a LF-ended line"
grep -q "^Archive program used     > rec"$'\r'"$" out || fail "the archiver is not the first line"
{ printf 'log\r\n'; note ACT.LOG rec 23:59:02 yes; } | expect_bytes act.log "log after a LF-ended zev.cfg"

# A directory whose name is longer than DOS allows is found by its own DOS
# shape, whichever way the path is typed: bbs_system is BBS_SYST.EM.
mkdir -p bbs_system/logs
printf 'log\r\n' >bbs_system/logs/act.log
rm -f 011593*
echo rec >zev.cfg
for typed in "$PWD/bbs_system/logs/act.log" "bbs_system\\logs\\ACT.LOG"; do
    zev_at "1993-01-15 23:59:02" "$typed" /k
    expect_status 0 "long directory name ($typed)"
    grep -q "^\[011593\]\[.*bbs_system/logs/act.log\]$" "$work/rec.args" ||
        fail "long directory name ($typed): $(cat "$work/rec.args")"
    rm -f "$work/rec.args" 011593.zip
done

# /P never opens zev.cfg, not even a broken one.
printf 'log\r\n' >act.log
printf '' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k /p
expect_status 0 "/p with an empty zev.cfg"
