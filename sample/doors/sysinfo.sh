#!/usr/bin/env bash
# Date and uptime for Lintelgard's "#" menu entry "#doors/sysinfo.sh".
#
# A "#" entry runs its command without clearing the screen first, and goes
# straight back to the menu, which clears the screen: so this command clears
# the screen itself (the menu's box would show through otherwise) and waits
# for Enter before it returns. Lines end in CR LF: the caller's connection
# may be a raw socket.

say() { printf '%b\r\n' "$*"; }

printf '\033[2J\033[H'
say ""
say "\033[1;33m  Date and uptime\033[0m"
say ""
say "  Date:   \033[1;37m$(date '+%A %-d %B %Y, %H:%M')\033[0m"
say "  Uptime: \033[1;37m$(uptime -p 2>/dev/null || uptime)\033[0m"
say ""
printf '  \033[0;36mPress Enter to go back to the menu.\033[0m'
while IFS= read -r -s -n 1 -t 120 key; do
    case "$key" in
        $'\r' | "")
            IFS= read -r -s -n 1 -t 0.2 _ || true
            break ;;
    esac
done
say ""
