#!/usr/bin/env bash
# A second board log of another shape, about MB megabytes, CR LF lines: the
# mail and file-echo side of a board, where long names and paths repeat
# (echo areas, nodes' full addresses and system names, the directories of
# the inbound, outbound and file areas, the programs' own banners) and
# numbers are few. Archives are measured on it and on make_log.sh's log, so
# that no choice is tuned to one log alone.
# Usage: bench/make_mail_log.sh MB [SEED] >act.log
set -euo pipefail
mb=${1:?usage: make_mail_log.sh MB [SEED]}
seed=${2:-1994}
awk -v bytes=$((mb * 1000000)) -v seed="$seed" '
BEGIN {
    srand(seed)
    na = split("FIDONET.SYSOP.DISCUSSION,INTERNATIONAL.PROGRAMMERS.ECHO,OS2.USERS.NETWORK," \
        "COMM.SOFTWARE.SUPPORT,SHAREWARE.AUTHORS.CONFERENCE,MODEM.HARDWARE.HELP," \
        "BBS.DOOR.GAMES.DEVELOPMENT,PASCAL.PROGRAMMING.LANGUAGE,ASSEMBLY.LANGUAGE.CODERS," \
        "NETMAIL.ROUTING.COORDINATORS,LOCAL.CLASSIFIED.ADVERTISEMENTS,REGIONAL.NEWS.BULLETINS", area, ",")
    ns = split("Lantern Hill BBS|The Silicon Valley Exchange|Northern Lights Data Center|" \
        "Midnight Express Online Service|The Programmers Workshop|Riverside Communications Hub|" \
        "Crystal Palace Information Network|The Underground Railroad BBS|" \
        "Blue Ridge Mountain Telecommunications|Harbor Point Electronic Village", sys, "|")
    nn = split("1:102/890.0,1:102/1241.0,1:213/760.2,2:2410/100.0,2:2410/115.0,1:3615/50.0," \
        "3:712/505.0,1:102/138.5,1:124/4115.0,2:245/5601.0", node, ",")
    nd = split("C:\\FRONTDR\\INBOUND\\SECURE|C:\\FRONTDR\\INBOUND\\UNKNOWN|" \
        "C:\\FRONTDR\\OUTBOUND\\OUT.002|D:\\FILEBASE\\NETWORK\\NODELIST|" \
        "D:\\FILEBASE\\PROGRAMMING\\PASCAL\\UTILITIES|D:\\FILEBASE\\COMMUNICATIONS\\TERMINALS|" \
        "D:\\FILEBASE\\SHAREWARE\\GAMES\\ADVENTURE|E:\\MAILBASE\\SQUISH\\ECHOMAIL", dir, "|")
    nf = split("NODELIST|NODEDIFF|PASCAL|TERMINAL|DOORKIT|FRONTDR|SQUISHMAIL|TOSSER|" \
        "FILEECHO|QWKMAIL", file, "|")
    split("Sun Mon Tue Wed Thu Fri Sat", day, " ")
    written = 0; d = 1; h = 0; m = 0; s = 0
    header()
    while (written < bytes) {
        s += 1 + int(rand() * 20)
        if (s >= 60) { m += int(s / 60); s %= 60 }
        if (m >= 60) { h += int(m / 60); m %= 60 }
        if (h >= 24) { h = 0; d++; header() }
        t = sprintf("%02d:%02d:%02d ", h, m, s)
        a = area[1 + int(rand() * na)]; n = 1 + int(rand() * nn)
        who = "*** " sys[n <= ns ? n : ns] " (" node[n] ")"
        path = dir[1 + int(rand() * nd)]
        f = file[1 + int(rand() * nf)]
        r = rand()
        if (r < 0.18)
            put(t "Session with " who ", mailer FrontDoor-compatible, password protected")
        else if (r < 0.40)
            put(t "Tossing echomail for area " a " into " path " from " who)
        else if (r < 0.55)
            put(t "Scanning area " a " for outbound echomail to " who ", nothing to send")
        else if (r < 0.68)
            put(t "Received file " path "\\" f ".ZIP from " who ", hatched into area " a)
        else if (r < 0.78)
            put(t "Sent file " path "\\" f ".ZIP to " who " in area " a)
        else if (r < 0.86)
            put(t "Processing netmail packet " path "\\" f ".PKT addressed to " who)
        else if (r < 0.93)
            put(t "Area " a " linked to " who " by AreaFix request, rescan of the area done")
        else if (r < 0.97)
            put(t "Duplicate message in area " a " from " who " moved to the bad messages area")
        else
            put(t "Warning: " path " is full, the file from " who " stays in the inbound")
    }
}
function put(line) { printf "%s\r\n", line; written += length(line) + 2 }
function header() {
    put("")
    put(sprintf("----------  %s %02d-%02d-94  Mail and file echo processing, Lantern Hill BBS", \
        day[1 + d % 7], 1 + int((d - 1) / 28) % 12, 1 + (d - 1) % 28))
}'
