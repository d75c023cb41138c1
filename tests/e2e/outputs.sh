# Standard output closed, a broken pipe, a full device: the job is done all
# the same, and the report never lands in the log.
source "$(dirname "$0")/common.sh"

run_with_output() { # WHAT: ZEV's output as WHAT
    set +e
    case $1 in
    closed)
        env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p >&- </dev/null
        rc=$? ;;
    pipe)
        env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p </dev/null |
            head -c 1 >/dev/null
        rc=${PIPESTATUS[0]} ;;
    full)
        env TZ=UTC LD_PRELOAD="$FAKETIME_LIB" FAKETIME="1993-01-15 23:59:02" "$ZEV" act.log /p >/dev/full </dev/null
        rc=$? ;;
    esac
    set -e
}

for output in closed pipe full; do
    rm -f ./*.zip
    printf 'old\r\n' >act.log
    run_with_output "$output"
    expect_status 0 "output $output"
    unzip -p 011593.zip ACT.LOG >entry
    { printf 'old\r\n'; note ACT.LOG PKZIP 23:59:02 no; } | expect_bytes entry "output $output: archive"
    note ACT.LOG PKZIP 23:59:02 no | expect_bytes act.log "output $output: new log"
done

# A fatal stop with a broken output still ends with its status.
rm -f act.log
set +e
"$ZEV" act.log </dev/null | head -c 1 >/dev/null
rc=${PIPESTATUS[0]}
set -e
expect_status 1 "fatal stop into a broken pipe"
