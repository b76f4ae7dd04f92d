# Every command has a man page that renders without a warning, Chinese texts included,
# and whose NAME line the man-db indexer understands (else apropos and whatis miss it).
# Usage: man_pages_render.sh MAN_DIR
set -u

man=$1
programs=(ampryx zelkor ampryx-cli zelkor-cli ampryx-module-sim ampryx-relay-server zelkor-board-sim)
export LC_ALL=C.UTF-8 MANWIDTH=80

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for program in "${programs[@]}"; do
    page=$man/$program.1
    if [ ! -f "$page" ]; then
        fail "no page $page"
        continue
    fi
    # -k runs the UTF-8 source through preconv, as man does.
    warnings=$(groff -k -ww -z -man -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "$program: groff: $warnings"
    name=$(lexgrog "$page" 2>&1) || fail "$program: lexgrog cannot parse the NAME section: $name"
    [[ "$name" == *"\"$program - "* ]] || fail "$program: NAME does not start with \"$program - \": $name"
    warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program: man: $warnings"
done

if [ $failures -ne 0 ]; then
    exit 1
fi
echo "${#programs[@]} man pages render without warnings"
