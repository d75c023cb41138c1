# Real archivers named in zev.cfg: Info-ZIP zip and tar.
source "$(dirname "$0")/common.sh"

printf 'zip me\r\n' >act.log
printf 'zip -q\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log
expect_status 0 "zip -q"
unzip -p 011593.zip act.log >entry
{ printf 'zip me\r\n'; note ACT.LOG "zip -q" 23:59:02 no; } | expect_bytes entry "zip entry"
note ACT.LOG "zip -q" 23:59:02 no | expect_bytes act.log "log after zip"

printf 'tar me\r\n' >act.log
printf 'tar -czf\r\n' >zev.cfg
zev_at "1993-01-15 23:59:02" act.log /k
expect_status 0 "tar -czf"
tar -xzOf 011593 act.log >entry
{ printf 'tar me\r\n'; note ACT.LOG "tar -czf" 23:59:02 yes; } | expect_bytes entry "tar member"
