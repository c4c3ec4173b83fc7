#!/bin/sh
# Lintelgard's notify program (notify_program = notify.sh in lintelgard.conf).
# The door runs it after a page nobody answered and after a message to the
# sysop is saved, directly (never through a shell), with four arguments:
#   $1 the event: page or message
#   $2 the node number
#   $3 the caller's name (caller text: quote it, never eval it)
#   $4 the message's file (empty for a page)
# It must finish within notify_time_limit seconds (10 when 0), or the door
# ends it. Whatever it does, the caller's visit goes on unchanged.
dir=$(dirname "$0")
printf '%s node %s: %s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$2" "$1" "$3" >> "$dir/notify.log"

# To reach you away from the console, add a mail or push command, e.g.:
# printf 'Caller %s left a %s on node %s.\n' "$3" "$1" "$2" | mail -s "BBS: $1 from $3" sysop@example.org
# curl -fsS -m 5 -d "BBS node $2: $1 from $3" https://ntfy.sh/your-topic > /dev/null
exit 0
