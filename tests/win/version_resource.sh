# version_resource EXE: the program's version resource as wrestool
# extracts it, read field by field: FILEVERSION= and PRODUCTVERSION= of its
# fixed part (a.b.c.d), then KEY=VALUE for each text of its string tables,
# in their order. Fails when there is none or it is malformed.
version_resource() {
    local -a bytes
    mapfile -t bytes < <(wrestool -x --raw --type=16 "$1" 2>/dev/null | od -An -tu1 -v | tr -s ' ' '\n' | grep .)
    [ ${#bytes[@]} -gt 0 ] || fail "$1: no version resource"
    version_node bytes 0 ""
}

# The little-endian 16-bit word at OFFSET.
version_word() { # ARRAY OFFSET
    local -n b=$1
    echo $((b[$2] | b[$2 + 1] << 8))
}

# The NUL-ended UTF-16 text at OFFSET (ASCII shown as it is, any other
# character as ?): sets text, and text_end just after its NUL.
version_text() { # ARRAY OFFSET
    local -n b=$1
    local at=$2 c
    text=
    while [ "$at" -lt ${#b[@]} ]; do
        c=$((b[at] | b[at + 1] << 8))
        at=$((at + 2))
        [ $c -eq 0 ] && break
        if [ $c -ge 32 ] && [ $c -lt 127 ]; then
            text+=$(printf "\\x$(printf %02x $c)")
        else
            text+='?'
        fi
    done
    text_end=$at
}

# One node (wLength, wValueLength, wType, its key, its value) and its
# children, each at a 32-bit boundary.
version_node() { # ARRAY OFFSET PARENT-KEY
    local -n b=$1
    local at=$2 parent=$3 length value_length type key end
    length=$(version_word "$1" "$at")
    value_length=$(version_word "$1" $((at + 2)))
    type=$(version_word "$1" $((at + 4)))
    [ "$length" -ge 6 ] && [ $((at + length)) -le ${#b[@]} ] || fail "version resource: node at $at"
    end=$((at + length))
    version_text "$1" $((at + 6))
    key=$text
    at=$(((text_end + 3) & ~3))
    if [ -z "$parent" ]; then
        [ "$key" = VS_VERSION_INFO ] && [ "$value_length" -eq 52 ] || fail "version resource: $key"
        # dwSignature 0xFEEF04BD
        [ "$(version_word "$1" "$at") $(version_word "$1" $((at + 2)))" = "1213 65263" ] ||
            fail "version resource: no VS_FIXEDFILEINFO signature"
        local -i ms ls
        for part in FILEVERSION:8 PRODUCTVERSION:16; do
            ms=$((at + ${part#*:})) ls=$((at + ${part#*:} + 4))
            echo "${part%%:*}=$(version_word "$1" $((ms + 2))).$(version_word "$1" "$ms").$(version_word "$1" $((ls + 2))).$(version_word "$1" "$ls")"
        done
        at=$((at + value_length))
    elif [ "$type" -eq 1 ] && [ "$value_length" -gt 0 ]; then
        # A text value: its length counts UTF-16 characters, its NUL among them.
        version_text "$1" "$at"
        [ "$parent" = VarFileInfo ] || [ "$parent" = StringFileInfo ] || echo "$key=$text"
        at=$((at + 2 * value_length))
    else
        at=$((at + value_length))
    fi
    at=$(((at + 3) & ~3))
    while [ "$at" -lt "$end" ]; do
        local child
        child=$(version_word "$1" "$at")
        [ "$child" -gt 0 ] || break
        version_node "$1" "$at" "$key"
        at=$(((at + child + 3) & ~3))
    done
}
