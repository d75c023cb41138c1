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

# Only the very file zev.cfg is read: its own spelling before a planted
# ZEV.CFG beside it, and never a link, a FIFO or a second name of another
# file (whose first line would be run, shown and written into the log).
# The decoy outside the directory is never read.
printf 'decoy\r\n' >"$work/decoy"
planted() { # WHAT MAKE STATUS LAST-LINE [ERROR-LINE]
    local what=$1 make=$2 status=$3 last=$4 error=${5:-}
    rm -rf zev.cfg ZEV.CFG Zev.Cfg 011593* "$work/rec.args"
    eval "$make"
    printf 'log\r\n' >act.log
    set +e
    timeout 20 env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$ZEV" act.log /k >out 2>err </dev/null
    rc=$?
    set -e
    expect_status "$status" "$what"
    [ "$(mask_address out | tail -n 1 | tr -d '\r')" = "$last" ] || fail "$what: $(tail -n 1 out)"
    [ -z "$error" ] || [ "$(cat err)" = "$error" ] || fail "$what: standard error $(cat err)"
    ! grep -q decoy out act.log || fail "$what: the decoy's line was read"
    [ ! -e "$work/rec.args" ] || [ "$status" -eq 0 ] || fail "$what: a command ran"
}
access="Path/File access error in module ZEV      at address SSSS:OOOO"
planted "zev.cfg and a planted ZEV.CFG" "printf 'rec\r\n' >zev.cfg; printf 'decoy\r\n' >ZEV.CFG" 0 \
    "Activity log archived to > 011593"
grep -qx '\[011593\]\[act.log\]' "$work/rec.args" || fail "zev.cfg and a planted ZEV.CFG: $(cat "$work/rec.args")"
planted "a link" "ln -s '$work/decoy' zev.cfg" 1 "$access" \
    "zev: zev.cfg: not a plain file (a link, directory, FIFO or device)"
planted "a hard link" "ln '$work/decoy' zev.cfg" 1 "$access" "zev: zev.cfg: has 2 names (a hard link)"
planted "a FIFO" "mkfifo zev.cfg" 1 "$access" \
    "zev: zev.cfg: not a plain file (a link, directory, FIFO or device)"
planted "a directory" "mkdir zev.cfg" 1 "$access" \
    "zev: zev.cfg: not a plain file (a link, directory, FIFO or device)"
# Found by its DOS tiers, when no file is spelled zev.cfg: the name in capitals.
planted "ZEV.CFG alone" "printf 'rec\r\n' >ZEV.CFG" 0 "Activity log archived to > 011593"
