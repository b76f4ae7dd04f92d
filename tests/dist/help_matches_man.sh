# Each program's --help and its man page tell the same story: every long option the
# help prints is in the page's SYNOPSIS or OPTIONS, every option the page gives there
# is one the program prints, and the two command-line clients' commands agree both ways.
# Usage: help_matches_man.sh BIN_DIR MAN_DIR
set -u

bin=$1
man=$2
programs=(ampryx zelkor ampryx-cli zelkor-cli ampryx-module-sim ampryx-relay-server zelkor-board-sim)
clients=(ampryx-cli zelkor-cli)

# The programs run with folders of their own: a help that touched the user's settings
# would go unnoticed otherwise.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
export AMPRYX_CONFIG_DIR=$scratch/ampryx-config AMPRYX_DATA_DIR=$scratch/ampryx-data
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The roff source of one section of a page, as text: \- as -, font changes dropped.
section() {
    awk -v name="$2" '
        /^\.SH/ { inside = ($0 ~ "^\\.SH \"?" name "\"?$"); next }
        inside' "$1" |
        sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f\[[A-Z]*\]//g'
}

long_options() {
    grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}

# The commands of a page's COMMANDS section: the words heading each .TP entry
# ("on N, off N" gives on and off).
page_commands() {
    section "$1" COMMANDS |
        awk '/^\.TP/ { getline; print }' |
        sed -E -e 's/^\.[A-Z]+ //' -e 's/"//g' |
        tr ',' '\n' |
        awk '{ print $1 }' | grep -E '^[a-z][a-z-]*$' | sort -u
}

# The commands of a help text's "commands:" block: the first column of each entry.
help_commands() {
    awk '/^commands:/ { inside = 1; next } /^$/ { inside = 0 } inside' |
        grep -E '^  [a-z]' |
        sed -E -e 's/^  //' -e 's/  .*//' |
        tr ',' '\n' |
        awk '{ print $1 }' | sort -u
}

# Lines of $1 missing from $2.
missing() {
    comm -23 <(printf '%s\n' "$1" | sed '/^$/d') <(printf '%s\n' "$2" | sed '/^$/d')
}

# The same names, one a line, in --help ($4) and in the page's part $3 ($5).
agree() {
    local program=$1 what=$2 part=$3 from_help=$4 from_page=$5 name
    if [ -z "$from_help" ] || [ -z "$from_page" ]; then
        fail "$program: no $what found (help: ${from_help:-none}; page: ${from_page:-none})"
    fi
    for name in $(missing "$from_help" "$from_page"); do
        fail "$program: --help has $name, $part does not"
    done
    for name in $(missing "$from_page" "$from_help"); do
        fail "$program: $part has $name, --help does not"
    done
}

for program in "${programs[@]}"; do
    page=$man/$program.1
    if [ ! -f "$page" ]; then
        fail "$program: no page $page"
        continue
    fi
    help=$(timeout 30 "$bin/$program" --help 2>&1)
    status=$?
    if [ $status -ne 0 ]; then
        fail "$program --help exited $status"
        continue
    fi
    agree "$program" "long options" "the page's SYNOPSIS and OPTIONS" \
        "$(printf '%s\n' "$help" | long_options)" \
        "$( { section "$page" SYNOPSIS; section "$page" OPTIONS; } | long_options)"

    if [[ " ${clients[*]} " == *" $program "* ]]; then
        agree "$program" "commands" "the page's COMMANDS" \
            "$(printf '%s\n' "$help" | help_commands)" "$(page_commands "$page")"
    fi
done

# The windows' help comes before the window system is reached: it needs no display.
for window in ampryx:AMPRYX_CONFIG_DIR zelkor:--config-dir; do
    program=${window%%:*}
    if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 \
        "$bin/$program" --help 2>&1) || [[ "$out" != *"${window#*:}"* ]]; then
        fail "$program --help without a display: $out"
    fi
done

if [ $failures -ne 0 ]; then
    echo "$failures disagreement(s) between --help and the man pages"
    exit 1
fi
echo "--help and the man pages agree for ${#programs[@]} programs"
