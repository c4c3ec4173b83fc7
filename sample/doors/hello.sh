#!/usr/bin/env bash
# The hello door: a tiny external program for Lintelgard's "!" menu entries.
# It greets the caller, reads one line (the caller's name) and returns.
#
# Lintelgard starts it in this directory with the caller's connection as its
# standard input and output. The connection may be a raw socket, so lines
# end in CR LF, keys are read one at a time and echoed by the program.

say() { printf '%b\r\n' "$*"; }

# Reads one line of at most $1 characters into REPLY_LINE, echoing it.
read_line() {
    local max=$1 key
    REPLY_LINE=""
    while IFS= read -r -s -n 1 -t 120 key; do
        case "$key" in
            $'\r' | "")   # Enter (CR, or LF, which read gives as "")
                # Swallow the LF or NUL a telnet client sends after CR.
                IFS= read -r -s -n 1 -t 0.2 _ || true
                break ;;
            $'\b' | $'\x7f')
                if [ -n "$REPLY_LINE" ]; then
                    REPLY_LINE=${REPLY_LINE%?}
                    printf '\b \b'
                fi ;;
            [[:print:]])
                if [ ${#REPLY_LINE} -lt "$max" ]; then
                    REPLY_LINE+=$key
                    printf '%s' "$key"
                fi ;;
        esac
    done
    printf '\r\n'
}

say ""
say "\033[1;33m  Hello from the hello door!\033[0m"
say ""
say "  This is an external program, run from a \033[1;36m!\033[0m entry of menu/INFO.CMD."
say "  Lintelgard waits while it runs and shows its menu again afterwards."
say ""
printf '  What is your name? \033[1;37m'
read_line 30
printf '\033[0m'
say ""
if [ -n "$REPLY_LINE" ]; then
    # The name is printed as typed, never read for escapes.
    printf '  Nice to meet you, \033[1;32m%s\033[0m. Back to Lintelgard...\r\n' "$REPLY_LINE"
else
    say "  A caller of few words. Back to Lintelgard..."
fi
sleep 2
