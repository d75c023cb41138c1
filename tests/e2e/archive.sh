# Keep mode and delete mode with a recording archiver: the report, the log,
# and the command lines that ran.
source "$(dirname "$0")/common.sh"
make_recorder
printf 'rec\r\n' >zev.cfg

printf 'old line\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "keep mode"
{
    report_head ACT.LOG "/K eep option used."
    crlf "Archive program used     > rec" "Activity log archived to > 011593"
} | expect_bytes out "keep-mode report"
{ printf 'old line\r\n'; note ACT.LOG rec 23:59:02 yes; } | expect_bytes act.log "kept log"
cmp -s act.log "$work/rec.copy" || fail "the archiver did not get the log with its note"
printf '[011593][act.log]\n' | expect_bytes "$work/rec.args" "keep-mode command"

make_recorder
printf 'old line\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "delete mode"
{
    report_head ACT.LOG
    crlf "Archive program used     > rec" "Activity log archived to > 011593" \
        "Deleting                 > ACT.LOG"
} | expect_bytes out "delete-mode report"
{ printf 'old line\r\n'; note ACT.LOG rec 23:59:02 no; } | expect_bytes "$work/rec.copy" "archived log"
note ACT.LOG rec 23:59:02 no | expect_bytes act.log "new log"
printf '[011593][act.log]\n' | expect_bytes "$work/rec.args" "delete-mode command"

# A log named with its full path is handed over in its host spelling.
make_recorder
printf 'x\r\n' >Act.Log
rm -f act.log
zev_at "1993-01-15 23:59:02" "$PWD/act.log" /k
expect_status 0 "full path"
printf '[011593][%s/Act.Log]\n' "$PWD" | expect_bytes "$work/rec.args" "full-path command"

# A missing log is made, holds only the note, and is archived.
make_recorder
rm -f Act.Log
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "missing log"
note ACT.LOG rec 23:59:02 yes | expect_bytes act.log "log made by the note"
