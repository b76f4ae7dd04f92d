#!/usr/bin/env bash
# Installs the build into a throwaway prefix, as `cmake --install` does for a user or the
# .deb, and checks what lands there: every program, its man page and the CLIs' completion;
# the menu entries, their icons and metainfo, each passing its validator; the man pages
# rendering without a warning; and the menu's zelkor keeping devconfig.ini in the user's
# configuration folder.
# Usage: install_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake_command=$1
build=$2

prefix=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$prefix" "$log"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! "$cmake_command" --install "$build" --prefix "$prefix" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

programs=(ampryx zelkor ampryx-cli zelkor-cli ampryx-module-sim ampryx-relay-server zelkor-board-sim)
windows=(ampryx zelkor)
clis=(ampryx-cli zelkor-cli)

# --- the tree ---------------------------------------------------------------------------
for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
    [ -f "$prefix/share/man/man1/$p.1.gz" ] || fail "no man page share/man/man1/$p.1.gz"
done
for c in "${clis[@]}"; do
    [ -f "$prefix/share/bash-completion/completions/$c" ] ||
        fail "no bash completion for $c"
done
for w in "${windows[@]}"; do
    desktop="$prefix/share/applications/$w.desktop"
    metainfo="$prefix/share/metainfo/org.ampryx.$w.metainfo.xml"
    [ -f "$desktop" ] || fail "no menu entry $w.desktop"
    [ -f "$metainfo" ] || fail "no metainfo for $w"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    icons=$(find "$prefix/share/icons/hicolor" -path "*/apps/$icon.*" 2>/dev/null | wc -l)
    [ "$icons" -gt 0 ] || fail "$w.desktop names icon '$icon', which the hicolor theme lacks"
    grep -q "<launchable type=\"desktop-id\">$w.desktop</launchable>" "$metainfo" ||
        fail "the metainfo of $w does not launch $w.desktop"
done

# --- the validators ---------------------------------------------------------------------
for f in "$prefix"/share/applications/*.desktop; do
    out=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate $f: $out"
    [ -z "$out" ] || fail "desktop-file-validate $f says: $out"
done
for f in "$prefix"/share/metainfo/*.xml; do
    # --no-net: nothing reaches out to check URLs.
    out=$(appstreamcli validate --no-net --pedantic "$f" 2>&1) ||
        fail "appstreamcli validate $f: $out"
done

# --- the man pages ----------------------------------------------------------------------
# Each renders without a warning, Chinese texts included (-k: preconv, as man runs it), and
# its NAME line is one the man-db indexer understands (else apropos and whatis miss it).
for p in "${programs[@]}"; do
    page="$prefix/share/man/man1/$p.1.gz"
    [ -f "$page" ] || continue
    out=$(gzip -dc "$page" | LC_ALL=C.UTF-8 groff -k -ww -z -man -Tutf8 2>&1)
    [ -z "$out" ] || fail "groff warns on $p.1: $out"
    out=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot parse the NAME of $p.1: $out"
    [[ $out == *"\"$p - "* ]] || fail "the NAME of $p.1 does not start with \"$p - \": $out"
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man -l warns on $p.1: $out"
done

# --- zelkor from the menu ---------------------------------------------------------------
# A launcher's reading of Exec: the key's value unescaped, then split into arguments at
# blanks outside double quotes, where \" \` \$ \\ stand for the character.
exec_arguments() {
    local value=$1 unescaped="" i c next
    for ((i = 0; i < ${#value}; i++)); do
        c=${value:i:1}
        if [ "$c" = '\' ] && ((i + 1 < ${#value})); then
            next=${value:i+1:1}
            case $next in
            s) unescaped+=" " ;; n) unescaped+=$'\n' ;; t) unescaped+=$'\t' ;;
            r) unescaped+=$'\r' ;; '\') unescaped+='\' ;; *) unescaped+="\\$next" ;;
            esac
            ((i++))
        else
            unescaped+=$c
        fi
    done
    local argument="" quoted=0 started=0
    for ((i = 0; i < ${#unescaped}; i++)); do
        c=${unescaped:i:1}
        if ((quoted)); then
            if [ "$c" = '\' ]; then
                ((i++))
                argument+=${unescaped:i:1}
            elif [ "$c" = '"' ]; then
                quoted=0
            else
                argument+=$c
            fi
        elif [ "$c" = '"' ]; then
            quoted=1
            started=1
        elif [ "$c" = ' ' ]; then
            ((started)) && printf '%s\0' "$argument"
            argument=""
            started=0
        else
            argument+=$c
            started=1
        fi
    done
    ((started)) && printf '%s\0' "$argument"
}

fake_bin="$prefix/fake-bin"
mkdir -p "$fake_bin"
# Stands in for zelkor: prints the arguments it was given, one a line.
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done\n' >"$fake_bin/zelkor"
chmod +x "$fake_bin/zelkor"
mapfile -d '' argv < <(exec_arguments "$(sed -n 's/^Exec=//p' "$prefix/share/applications/zelkor.desktop")")
home="$prefix/home with blank"
# XDG_CONFIG_HOME set, unset, empty or relative (the XDG rules read the last two as unset).
for xdg in "$prefix/config" unset "" relative/config; do
    expected="$prefix/config/zelkor"
    [ "$xdg" = "$prefix/config" ] || expected="$home/.config/zelkor"
    if [ "$xdg" = unset ]; then
        got=$(env -u XDG_CONFIG_HOME HOME="$home" PATH="$fake_bin:$PATH" "${argv[@]}")
    else
        got=$(env XDG_CONFIG_HOME="$xdg" HOME="$home" PATH="$fake_bin:$PATH" "${argv[@]}")
    fi
    [ "$got" = $'--config-dir\n'"$expected" ] ||
        fail "the menu's zelkor (XDG_CONFIG_HOME '$xdg') got: $(echo "$got" | tr '\n' ' ')"
done

# --- the installed programs run ---------------------------------------------------------
for p in zelkor-cli ampryx-cli zelkor-board-sim; do
    "$prefix/bin/$p" --help >/dev/null 2>&1 || fail "$prefix/bin/$p --help"
done

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree checked"
