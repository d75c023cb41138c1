# cmake --install, with --prefix and with DESTDIR: exactly the program, the
# manual page and the documents, with their modes, and the program runs.
source "$(dirname "$0")/common.sh"
build=$1 source=$2
# Directories made on the way get the umask's mode, as a sysop's umask gives.
umask 022

# expect_tree ROOT: the files under ROOT and their modes.
expect_tree() {
    local root=$1
    {
        echo "755 bin/zev"
        echo "644 share/man/man1/zev.1"
        for f in README.md CHANGELOG.md copyright; do echo "644 share/doc/zev/$f"; done
        # Every example but the batch file, which is for Windows alone.
        for f in "$source"/examples/*; do
            case $f in *.bat) continue ;; esac
            echo "644 share/doc/zev/examples/${f##*/}"
        done
    } | sort -k2 >"$tmp/expected"
    (cd "$root" && find . -type f -printf '%m %P\n' | sort -k2) >"$tmp/got"
    diff -u "$tmp/expected" "$tmp/got" >&2 || fail "installed files under $root"
    local bad_dirs
    bad_dirs=$(cd "$root" && find . -mindepth 1 -type d ! -perm 755)
    [ -z "$bad_dirs" ] || fail "directories not 0755: $bad_dirs"
    cmp -s "$source/doc/zev.1" "$root/share/man/man1/zev.1" || fail "manual page differs"
    cmp -s "$source/packaging/copyright" "$root/share/doc/zev/copyright" || fail "copyright differs"
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
expect_tree "$tmp/prefix"
expect_runs "$tmp/prefix/bin/zev"

DESTDIR="$tmp/dest" cmake --install "$build" --prefix /opt/zev >/dev/null
expect_tree "$tmp/dest/opt/zev"
expect_runs "$tmp/dest/opt/zev/bin/zev"
echo "installed files: ok"
