#!/usr/bin/env bash
# A bulletin board's activity log of about MB megabytes, CR LF lines: the
# day's header, callers logging on and off at varied speeds on nine nodes,
# messages read and entered, files up and down, pages and chat, each line
# with its time, node and user, the figures and words varied.
# Usage: bench/make_log.sh MB [SEED] >act.log
set -euo pipefail
mb=${1:?usage: make_log.sh MB [SEED]}
seed=${2:-1993}
awk -v bytes=$((mb * 1000000)) -v seed="$seed" '
BEGIN {
    srand(seed)
    nu = split("SYSOP,ALICE SMITH,BOB KOWALSKI,CAROL JONES,DAVE O NEILL,EVE MARTIN,FRANK LEE," \
        "GRACE HOPPER,HEIDI WEBER,IVAN PETROV,JUDY CHEN,KARL NIELSEN,LAURA DIAZ,MIKE ROSS," \
        "NINA IVANOVA,OSCAR WILDE,PAT GARCIA,QUINN TAYLOR,RITA MORENO,SAM BROWN,TINA KIM," \
        "ULRICH BAUER,VERA NOVAK,WALT KOWALCZYK,XENA PAPADOPOULOS,YURI TANAKA,ZOE WRIGHT", user, ",")
    nw = split("modem settings for the new v.32bis card|who has the latest door game|" \
        "problems with the file echo|sysop meeting on friday night|best terminal program|" \
        "how to set up fidonet mail|selling a used 2400 baud modem|the weather in the valley|" \
        "looking for a good shareware compiler|network down again last night|" \
        "recommend a text editor|new files in the upload area|need help with autoexec.bat|" \
        "ansi art contest results|trivia game high scores|local computer club news", topic, "|")
    split("Sun Mon Tue Wed Thu Fri Sat", day, " ")
    split("300 1200 2400 9600 14400 16800 19200 28800", baud, " ")
    split("General,Programming,Hardware,For Sale,Games,Files,Sysop,Local", conf, ",")
    split("ZIP ARJ LZH TXT EXE GIF", ext, " ")
    nt = split("hello is anyone there|the download keeps stalling at 80 percent|" \
        "thanks for the new upload ratio|can you raise my time limit|" \
        "the door game crashed on node two|my password does not work|" \
        "is the echo mail coming in tonight|great board keep it up", text, "|")
    written = 0; call = 10000; d = 1; h = 0; m = 0; s = 0
    header()
    while (written < bytes) {
        s += 1 + int(rand() * 40)
        if (s >= 60) { m += int(s / 60); s %= 60 }
        if (m >= 60) { h += int(m / 60); m %= 60 }
        if (h >= 24) { h = 0; d++; header() }
        node = 1 + int(rand() * 9); who = user[1 + int(rand() * nu)]
        t = sprintf("%02d:%02d:%02d Node %d ", h, m, s, node)
        r = rand()
        if (r < 0.12)
            put(t who " logged on at " baud[1 + int(rand() * 8)] " baud, call #" (++call) \
                ", " (1 + int(rand() * 500)) " calls, " int(rand() * 120) " minutes left")
        else if (r < 0.22)
            put(t who " logged off, on for " (1 + int(rand() * 90)) " minutes, " \
                int(rand() * 40) " messages read")
        else if (r < 0.45)
            put(t who " read message #" int(rand() * 50000) " in " conf[1 + int(rand() * 8)] \
                ": \"" topic[1 + int(rand() * nw)] "\"")
        else if (r < 0.55)
            put(t who " entered message #" int(rand() * 50000) " to " user[1 + int(rand() * nu)] \
                ", subject \"Re: " topic[1 + int(rand() * nw)] "\", " (1 + int(rand() * 60)) " lines")
        else if (r < 0.68)
            put(t who " downloaded " sprintf("%c%c%c%04d.%s", 65 + int(rand() * 26), \
                65 + int(rand() * 26), 65 + int(rand() * 26), int(rand() * 10000), \
                ext[1 + int(rand() * 6)]) ", " int(rand() * 2000000) " bytes, " \
                (100 + int(rand() * 3300)) " cps, protocol " (rand() < 0.5 ? "ZMODEM" : "YMODEM-G"))
        else if (r < 0.74)
            put(t who " uploaded " sprintf("%c%c%c%04d.%s", 65 + int(rand() * 26), \
                65 + int(rand() * 26), 65 + int(rand() * 26), int(rand() * 10000), \
                ext[1 + int(rand() * 6)]) ", " int(rand() * 900000) " bytes, credited " \
                int(rand() * 500) " kilobytes")
        else if (r < 0.80)
            put(t who " paged the sysop: \"" text[1 + int(rand() * nt)] "\"")
        else if (r < 0.86)
            put(t who " chat: " text[1 + int(rand() * nt)] ", " topic[1 + int(rand() * nw)])
        else if (r < 0.92)
            put(t who " opened door " (1 + int(rand() * 12)) " (" conf[1 + int(rand() * 8)] \
                " game), score " int(rand() * 99999))
        else if (r < 0.97)
            put(t "Carrier lost, " who " dropped after " int(rand() * 3600) " seconds")
        else
            put(t "Error: " (rand() < 0.5 ? "CRC error in block " int(rand() * 900) \
                : "time limit exceeded for " who))
    }
}
function put(line) { printf "%s\r\n", line; written += length(line) + 2 }
function header() {
    put("")
    put(sprintf("----------  %s %02d-%02d-93  Lantern Hill BBS, nine nodes up", \
        day[1 + d % 7], 1 + int((d - 1) / 28) % 12, 1 + (d - 1) % 28))
}'
