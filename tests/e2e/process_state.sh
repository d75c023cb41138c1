# What ZEV inherits: an ignored SIGCHLD (which would hide the archiver's
# status), an ignored SIGHUP (nohup: the archiver is protected too), and a
# file size limit (a write past it is "Disk full", not a silent death).
# Each case: status, the report's last line, the log's bytes, the archives.
source "$(dirname "$0")/common.sh"
make_recorder

printf '#!/bin/bash\nexit 12\n' >"$work/bin/fails"
# Hangs itself up, then ZEV; records that it lived on, and archives.
cat >"$work/bin/hangup" <<'SH'
#!/bin/bash
kill -HUP $$
kill -HUP $PPID
echo lived >"$REC_OUT/hangup.lived"
zip -qj "$1.zip" "$2"
SH
chmod +x "$work/bin/fails" "$work/bin/hangup"

old=$(printf 'old line %s\r\n' $(seq 1 10))
mid=$(head -c 950 /dev/zero | tr '\0' 'm')
big=$(head -c 1800 /dev/zero | tr '\0' 'b')

# case: WHAT | SETUP (shell, before ZEV) | zev.cfg | LOG | ARGS | STATUS | LAST LINE | LOG AFTER (shell) | CHECK
# CHECK: "lived" (the archiver lived through the hang-up), "nothing left" (no archive, no temporary file)
cases=(
    "SIGCHLD ignored, failing archiver|trap '' CHLD|fails|old|act.log|2|Archive program failed   > exit status 12|log_then_lines no fails 'ACT.LOG was NOT archived: exit status 12'|"
    "SIGCHLD ignored, archiver works|trap '' CHLD|rec|old|act.log|0|Deleting                 > ACT.LOG|note ACT.LOG rec 23:59:02 no|"
    "SIGHUP ignored, hang-up during the archiver|trap '' HUP|hangup|old|act.log|0|Deleting                 > ACT.LOG|note ACT.LOG hangup 23:59:02 no|lived"
    "SIGHUP at its default, hang-up during the archiver||hangup|old|act.log|2|Archive program failed   > killed by signal 1|log_then_lines no hangup 'ACT.LOG was NOT archived: killed by signal 1'|"
    "file size limit at the note|ulimit -f 1||mid|act.log /p|1|Disk full in module ZEV      at address SSSS:OOOO|unchanged|"
    "file size limit in the built-in PKZIP|ulimit -f 2|PKZIP -e0|big|act.log|2|Archive program failed   > exit status 1|log_then_lines no 'PKZIP -e0' 'ACT.LOG was NOT archived: exit status 1'|nothing left"
)

# The log as it was: a note that cannot be written whole is not written.
unchanged() { printf '%s' "$content"; }

# The log's first content, its note, then extra lines.
log_then_lines() { # KEPT ARCHIVER LINE...
    local kept=$1 archiver=$2
    shift 2
    printf '%s' "$content"
    # A last line without its line end gets one before the note.
    case $content in '' | *$'\n' | *$'\r') ;; *) printf '\r\n' ;; esac
    note ACT.LOG "$archiver" 23:59:02 "$kept"
    crlf "$@"
}
# The same, cut where the file size limit stopped it.

for row in "${cases[@]}"; do
    IFS='|' read -r what setup cfg log args status last after check <<<"$row"
    rm -f ./* "$work/hangup.lived" "$work/rec.args" "$work/rec.copy"
    [ -z "$cfg" ] || printf '%s\r\n' "$cfg" >zev.cfg
    case $log in old) content=$old ;; mid) content=$mid ;; big) content=$big ;; esac
    printf '%s' "$content" >act.log
    set +e
    # shellcheck disable=SC2086
    bash -c "$setup"$'\n'"exec env TZ=UTC LD_PRELOAD='$FAKETIME_LIB' FAKETIME='1993-01-15 23:59:02' '$ZEV' $args" \
        >out </dev/null
    rc=$?
    set -e
    expect_status "$status" "$what"
    got=$(mask_address out | tail -n 1 | tr -d '\r')
    [ "$got" = "$last" ] || fail "$what: last line '$got', expected '$last'"
    eval "$after" | expect_bytes act.log "$what: log"
    case $check in
    lived) [ -e "$work/hangup.lived" ] || fail "$what: the archiver did not live on" ;;
    "nothing left") [ -z "$(ls | grep -v -x -e act.log -e out -e zev.cfg)" ] || fail "$what: files left: $(ls)" ;;
    esac
done
