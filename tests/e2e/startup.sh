# The start-up's whole report, byte for byte.
source "$(dirname "$0")/common.sh"

zev_at "1993-01-15 23:59:02" 'c:\bbs\act.log' /k /P
expect_status 0 "keep and pkzip"
{ banner; crlf "/PKZip used." "/K eep option used." \
    'Source file name         > C:\BBS\ACT.LOG' "Today's date is          > 01-15-1993"; } |
    expect_bytes out "report of c:\\bbs\\act.log /k /P"
