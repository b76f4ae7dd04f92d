#!/bin/bash
# Completes command lines of ampryx-cli and zelkor-cli the way bash does at a Tab (the
# line split into COMP_WORDS at blanks and word-break characters, the completion
# function called) and checks the words offered.
# Usage: bash_completion_test.sh COMPLETION_FOLDER BIN_FOLDER
set -u
completion_dir=$1
bin_dir=$(cd "$2" && pwd) || exit 1

helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]]; then
    echo "bash-completion is not installed ($helpers); scripts/setup installs it" >&2
    exit 1
fi
# shellcheck source=/dev/null
source "$helpers"

export LC_ALL=C.UTF-8 # printf %q leaves Chinese as it is only in a UTF-8 locale
export PATH=$bin_dir:$PATH
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0

# Loaded as bash-completion loads them on a user's machine: by the command's name, from
# a completions folder.
mkdir "$tmp/user" && ln -s "$(cd "$completion_dir" && pwd)" "$tmp/user/completions" || exit 1
export BASH_COMPLETION_USER_DIR=$tmp/user
for command in ampryx-cli zelkor-cli; do
    if ! __load_completion "$command" || ! complete -p "$command" >/dev/null; then
        echo "FAIL: no completion loaded for $command" >&2
        exit 1
    fi
done

# devconfig.ini as the Windows tool writes it: GBK, CRLF.
write_devconfig() { # FOLDER NAME...
    local folder=$1 n=0 name
    shift
    mkdir -p "$folder"
    {
        printf '[Device]\r\nCount=%d\r\n' $#
        for name in "$@"; do
            ((n += 1))
            printf '[PLC%d]\r\nName=%s\r\nAddress=127.0.0.1\r\nComMode=1\r\nComAddr=%d\r\n' \
                $n "$name" $n
        done
    } | iconv -f UTF-8 -t GBK >"$folder/devconfig.ini" || exit 1
}
write_devconfig "$tmp/my boards" "模拟板 TCP" "模拟板 RTU" "pump:1=a"
write_devconfig "$tmp/work" "本地 板"
touch "$tmp/pty0"
cd "$tmp/work" || exit 1

# Splits LINE (the cursor at its end) into COMP_WORDS as bash does: at unquoted blanks,
# and each run of unquoted word-break characters (':' '=') a word of its own.
set_comp_line() {
    local line=$1 word="" quote="" c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote ]]; then
            [[ $c == "$quote" ]] && quote=
            word+=$c
        elif [[ $c == \\ ]]; then
            word+=$c${line:i+1:1}
            ((i++))
        elif [[ $c == [\"\'] ]]; then
            quote=$c
            word+=$c
        elif [[ $c == ' ' ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            word=
        elif [[ $c == [:=] ]]; then
            [[ $word && $word != *[:=] ]] && COMP_WORDS+=("$word") && word=
            word+=$c
        else
            [[ $word == *[:=] ]] && COMP_WORDS+=("$word") && word=
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

# Runs the completion registered for the line's command.
complete_line() {
    set_comp_line "$1"
    local registered function
    registered=$(complete -p "${COMP_WORDS[0]}") || return 1
    function=${registered#*-F }
    function=${function%% *}
    COMPREPLY=()
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$prev"
}

fail() {
    echo "FAIL: $*" >&2
    ((failures += 1))
}

# LINE => the replies, sorted, separated by " | " (nothing after "=>": no reply).
while IFS= read -r case_line; do
    [[ $case_line ]] || continue
    line=${case_line% =>*}
    expected=${case_line#* => }
    [[ $case_line == *' =>' ]] && expected=""
    complete_line "$line"
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d' |
        paste -sd '|' | sed 's/|/ | /g')
    [[ $actual == "$expected" ]] || fail "[$line] offered [$actual], expected [$expected]"
done <<EOF
ampryx-cli st => status
ampryx-cli provision => provision | provision-ap
ampryx-cli --re => --relay
ampryx-cli on 1 => 1 | 10 | 11 | 12 | 13 | 14 | 15 | 16
ampryx-cli pulse 2  =>
ampryx-cli discover -- => --seconds | --verbose
ampryx-cli --ssid home  => provision | provision-ap
ampryx-cli --relay server -- => --device | --mac | --verbose
ampryx-cli --host 10.0.0.5 status --p => --port
ampryx-cli --relay 127.0.0.1: => 45001
zelkor-cli lo => logic-list
zelkor-cli --slave 3  => all-off | all-on | clear-logic | info | logic-list | off | on | pulse | set-clock | status
zelkor-cli pulse 3  => 0 | 1
zelkor-cli --tcp board -- => --fast | --slave | --verbose
zelkor-cli --device x -- => --config-dir | --fast | --verbose
zelkor-cli --fast --serial 1 -- => --slave | --verbose
zelkor-cli devices -- => --config-dir
zelkor-cli --tcp 127.0.0.1: => 5000
zelkor-cli --device  => 本地\ 板
zelkor-cli --config-dir $tmp/my\ boards --device 模 => 模拟板\ RTU | 模拟板\ TCP
zelkor-cli --config-dir "$tmp/my boards" --device "模拟板 T => 模拟板 TCP
zelkor-cli --config-dir '$tmp/my boards' --device pump:1 => 1=a
zelkor-cli --config-dir $tmp/wo => $tmp/work
zelkor-cli --serial $tmp/pt => $tmp/pty0
EOF

# A name offered for --device reaches the program as one argument.
complete_line "zelkor-cli --config-dir $tmp/my\\ boards --device 模拟板\\ T"
eval "set -- ${COMPREPLY[0]-}"
[[ $# == 1 && $1 == "模拟板 TCP" ]] || fail "the --device reply [${COMPREPLY[0]-}] is not one word"

complete_line "zelkor-cli --tcp board set-clock "
[[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} =~ ^2[0-9]{3}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$ ]] ||
    fail "set-clock offered [${COMPREPLY[*]}], expected the time now as YYYY-MM-DDTHH:MM:SS"

# The serial ports: adapters and by-id links always, a ttyS port only with a UART behind it.
dev=$tmp/dev sys=$tmp/sys
mkdir -p "$dev/serial/by-id" "$sys/ttyS0" "$sys/ttyS1" || exit 1
touch "$dev/ttyUSB0" "$dev/ttyACM1" "$dev/ttyS0" "$dev/ttyS1" "$dev/ttyS2" "$dev/tty1"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
echo 4 >"$sys/ttyS0/type"
echo 0 >"$sys/ttyS1/type"
ports=$(_zelkor_cli_serial_ports "$dev" "$sys" | LC_ALL=C sort | paste -sd ' ')
expected="$dev/serial/by-id/usb-FTDI_FT232R-if00-port0 $dev/ttyACM1 $dev/ttyS0 $dev/ttyUSB0"
[[ $ports == "$expected" ]] || fail "serial ports [$ports], expected [$expected]"

((failures == 0)) && echo "all completions as expected"
exit $((failures != 0))
