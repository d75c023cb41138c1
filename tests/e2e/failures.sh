# The archiver fails: the log stays with its first note, nothing is
# deleted, status 2. Too long a command, an empty name, shell characters.
source "$(dirname "$0")/common.sh"
make_recorder

printf '#!/bin/bash\nexit 12\n' >"$work/bin/fails"
printf '#!/bin/bash\nkill -KILL $$\n' >"$work/bin/killed"
printf '#!/bin/bash\nkill -INT $$\n' >"$work/bin/interrupted"
chmod +x "$work/bin/fails" "$work/bin/killed" "$work/bin/interrupted"

for row in "fails|exit status 12" "nosuchzip|not found" "killed|killed by signal 9" \
    "interrupted|killed by signal 2"; do
    archiver=${row%%|*} reason=${row#*|}
    printf 'old\r\n' >act.log
    printf '%s\r\n' "$archiver" >zev.cfg
    zev_at "1993-01-15 23:59:02" act.log
    expect_status 2 "$archiver"
    tail -n 1 out | grep -qx "Archive program failed   > $reason"$'\r' || fail "$archiver: $(tail -n 2 out)"
    { printf 'old\r\n'; note ACT.LOG "$archiver" 23:59:02 no; crlf "ACT.LOG was NOT archived: $reason"; } |
        expect_bytes act.log "$archiver: log"
    ! grep -q Deleting out || fail "$archiver: delete reported"
done

# An interpreter that cannot be started is a fatal stop, after the first
# note; the log says that it was not archived.
printf 'rec\r\n' >zev.cfg
printf 'old\r\n' >act.log
COMSPEC=/nonexistent/command.com zev_at "1993-01-15 23:59:02" act.log
expect_status 1 "missing COMSPEC"
mask_address out | tail -n 1 | grep -qx "Illegal function call in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "missing COMSPEC: $(tail -n 1 out)"
{ printf 'old\r\n'; note ACT.LOG rec 23:59:02 no; crlf "ACT.LOG was NOT archived: Illegal function call"; } |
    expect_bytes act.log "missing COMSPEC: log"

# A command over 124 characters: the first note is written, nothing runs,
# and the log says that it was not archived.
long="rec $(printf 'x%.0s' $(seq 1 106))"
printf '%s\r\n' "$long" >zev.cfg
printf 'old\r\n' >act.log
zev_at "1993-01-15 23:59:02" act.log # "rec xx..x 011593 ACT.LOG" is 125 characters
expect_status 1 "long command"
mask_address out | tail -n 1 | grep -qx "Illegal function call in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "long command: $(tail -n 1 out)"
{ printf 'old\r\n'; note ACT.LOG "$long" 23:59:02 no; crlf "ACT.LOG was NOT archived: Illegal function call"; } |
    expect_bytes act.log "long command: log"
[ ! -e "$work/rec.args" ] || fail "long command: something ran"

# Exactly 124 characters still runs.
printf '%s\r\n' "${long%x}" >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "124 characters"
[ -e "$work/rec.args" ] || fail "124 characters: the archiver did not run"

# An empty name with an archiver named: the report lines, then the stop.
make_recorder
printf 'rec\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" /k
expect_status 1 "empty name"
mask_address out | tail -n 1 | grep -qx "Bad file name or number in module ZEV      at address SSSS:OOOO"$'\r' ||
    fail "empty name: $(tail -n 1 out)"
grep -q "Activity log archived to > 011593" out || fail "empty name: no report lines"
[ ! -e "$work/rec.args" ] || fail "empty name: a command ran"

# Names that a shell would act on run nothing but the archiver and the delete.
printf '#!/bin/bash\ntouch "$REC_OUT/pwned"\n' >"$work/bin/pwn"
cp "$work/bin/pwn" "$work/bin/PWN"
chmod +x "$work/bin/pwn" "$work/bin/PWN"
rm -f act.log
for name in '$(PWN).LOG' '`PWN`.LOG' 'A&PWN' "'&PWN'" '(PWN)' 'A$PWN'; do
    make_recorder
    zev_at "1993-01-15 23:59:02" "$name"
    expect_status 0 "$name"
    [ ! -e "$work/pwned" ] || fail "$name: a shell ran a command"
    # The log exists by then: it is handed over in its host spelling.
    printf '[011593][%s]\n' "$(printf '%s' "$name" | tr A-Z a-z)" >expected.args
    expect_bytes "$work/rec.args" "$name: archiver's arguments" <expected.args
    [ "$(ls | grep -c -v -e '^zev.cfg$' -e '^out$' -e '^expected.args$' -e '^011593.zip$')" -eq 1 ] ||
        fail "$name: files: $(ls)"
    rm -f -- "$(printf '%s' "$name" | tr A-Z a-z)"
done
