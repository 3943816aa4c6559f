#!/usr/bin/env bash
# Installs the built program for the desktop, or removes exactly what an
# earlier install wrote (listed in PREFIX/share/quendrill-recomp/installed).
#   tools/install.sh install BUILD_DIR PREFIX
#   tools/install.sh uninstall PREFIX
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "$*" >&2; exit 1; }

abs_prefix() {
    case "$1" in
        /*) printf '%s' "${1%/}" ;;
        *) printf '%s/%s' "$(pwd)" "${1%/}" ;;
    esac
}

do_install() {
    local build=$1 prefix
    prefix=$(abs_prefix "$2")
    [ -x "$build/quendrill-recomp" ] || die "install: $build/quendrill-recomp has not been built"
    [ -x "$build/qd_write_icons" ] || die "install: $build/qd_write_icons has not been built"
    local list="$prefix/share/quendrill-recomp/installed"
    new=$(mktemp)
    trap 'rm -f "${new:-}" "${entry:-}"; rm -rf "${icons:-}"' EXIT
    # folders an earlier install created stay ours
    [ -f "$list" ] && grep '^d ' "$list" >>"$new" || true

    # mkdir -p, recording each folder it had to create inside the prefix
    make_dir() {
        local d=$1 parts=() p
        while [ ! -d "$d" ]; do parts=("$d" "${parts[@]}"); d=$(dirname "$d"); done
        for p in "${parts[@]}"; do
            mkdir "$p" || die "install: cannot create $p"
            case "$p" in "$prefix"|"$prefix"/*) echo "d $p" >>"$new" ;; esac
        done
    }
    put() { # mode source destination
        make_dir "$(dirname "$3")"
        # through a temporary name, so a failed copy never leaves half a file
        install -m "$1" "$2" "$3.new" && mv -f "$3.new" "$3" || die "install: cannot write $3"
        echo "f $3" >>"$new"
    }

    put 755 "$build/quendrill-recomp" "$prefix/bin/quendrill-recomp"
    entry=$(mktemp)
    local exe="$prefix/bin/quendrill-recomp" line b='\'
    if [[ ! "$exe" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
        # the entry's quoting: \, ", ` and $ escaped inside double quotes,
        # then every backslash doubled for the string value
        exe=${exe//"$b"/"$b$b"}; exe=${exe//'"'/"$b\""}; exe=${exe//'`'/"$b\`"}; exe=${exe//'$'/"$b\$"}
        exe="\"${exe//"$b"/"$b$b"}\""
    fi
    while IFS= read -r line; do
        printf '%s\n' "${line//@EXEC@/"$exe"}"
    done <"$src/data/quendrill-recomp.desktop.in" >"$entry"
    put 644 "$entry" "$prefix/share/applications/quendrill-recomp.desktop"
    icons=$(mktemp -d)
    "$build/qd_write_icons" "$icons" || die "install: cannot draw the icons"
    local png rel
    for png in "$icons"/*/apps/quendrill-recomp.png; do
        rel=${png#"$icons"/}
        put 644 "$png" "$prefix/share/icons/hicolor/$rel"
    done
    local doc
    for doc in README.md MODDING.md; do
        put 644 "$src/$doc" "$prefix/share/doc/quendrill-recomp/$doc"
    done
    make_dir "$(dirname "$list")"
    echo "f $list" >>"$new"
    sort -u "$new" >"$list.new" && mv -f "$list.new" "$list"
    echo "installed into $prefix (run: $prefix/bin/quendrill-recomp)"
}

do_uninstall() {
    local prefix
    prefix=$(abs_prefix "$1")
    local list="$prefix/share/quendrill-recomp/installed"
    [ -f "$list" ] || die "uninstall: nothing of this program is installed in $prefix"
    local kind path
    # the whole list is checked before anything is removed
    while read -r kind path; do
        case "$kind:$path" in
            [fd]:"$prefix"/*|d:"$prefix") ;;
            *) die "uninstall: $list names '$path', which is not ours to remove" ;;
        esac
    done <"$list"
    while read -r kind path; do
        [ "$kind" = f ] && [ "$path" != "$list" ] && rm -f "$path"
    done <"$list"
    # deepest folders first; a folder that holds anything else stays
    local dirs
    dirs=$(grep '^d ' "$list" | cut -c3- | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
    rm -f "$list"
    while read -r path; do
        [ -n "$path" ] && rmdir "$path" 2>/dev/null || true
    done <<<"$dirs"
    echo "removed from $prefix"
}

case "${1:-}" in
    install) [ $# -eq 3 ] || die "usage: $0 install BUILD_DIR PREFIX"; do_install "$2" "$3" ;;
    uninstall) [ $# -eq 2 ] || die "usage: $0 uninstall PREFIX"; do_uninstall "$2" ;;
    *) die "usage: $0 install BUILD_DIR PREFIX | uninstall PREFIX" ;;
esac
