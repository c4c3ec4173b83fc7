#!/usr/bin/env bash
# Installs the sample Lintelgard installation into a BBS folder:
#
#     scripts/install-sample.sh DIR        (in a checkout)
#     lintelgard-install-sample DIR        (installed)
#
# The door's home directory becomes DIR/lintelgard; DIR/exec (receives
# hangup.bin), DIR/logs (activity logs) and DIR/msgs (messages to the sysop)
# are made beside it, as the sample's data.cfg expects (the sample's systemd/
# and logrotate/ files are for /etc, not the home). Only files that do not
# exist yet are copied, so running it again never overwrites a sysop's edits.
# The files that hold a password (data.cfg, THEPASS.ASC, the menus' .CMD
# files, the encryption key lgiosys.002) are made readable and writable by
# their owner only (mode 600), from the moment they are created.
# HOMEDIR.DAT is written with the home directory's absolute path when it is
# missing; one that names another folder or too long a path is reported.
set -euo pipefail

usage="usage: $(basename "$0") DIR   (installs the sample into DIR/lintelgard)"
case "${1:-}" in
    --help | -h)
        echo "$usage"
        echo "Copies the sample home directory into DIR/lintelgard (never over a file"
        echo "that is there), makes DIR/exec, DIR/logs and DIR/msgs and writes HOMEDIR.DAT."
        exit 0 ;;
    --version)
        # The installed copy has its version filled in; a checkout reads it
        # from CMakeLists.txt.
        version="@PROJECT_VERSION@"
        case "$version" in @*)
            version="$(sed -n 's/^project(lintelgard VERSION \([0-9.]*\).*/\1/p' \
                "$(dirname "$0")/../CMakeLists.txt" 2>/dev/null)" ;;
        esac
        echo "lintelgard-install-sample ${version:-unknown}"
        exit 0 ;;
esac
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "$usage" >&2
    exit 2
fi

# The sample beside this script in a checkout (scripts/../sample), or where
# the installed copy keeps it (bin/../share/lintelgard/sample).
here="$(cd "$(dirname "$0")/.." && pwd)"
src="$here/sample"
[ -f "$src/data.cfg" ] || src="$here/share/lintelgard/sample"
if [ ! -f "$src/data.cfg" ]; then
    echo "$0: the sample is missing: $src/data.cfg" >&2
    exit 1
fi

mkdir -p "$1"
bbs="$(cd "$1" && pwd)"
home="$bbs/lintelgard"
mkdir -p "$home" "$bbs/exec" "$bbs/logs" "$bbs/msgs"

# True for a file (relative to the home directory) that holds a password.
holds_password() {
    case "$1" in
        data.cfg | THEPASS.ASC | lgiosys.002) return 0 ;;
    esac
    case "$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')" in
        MENU/*.CMD) return 0 ;;
    esac
    return 1
}

copied=0
kept=0
while IFS= read -r -d '' file; do
    rel="${file#"$src"/}"
    dest="$home/$rel"
    if [ -e "$dest" ]; then
        kept=$((kept + 1))
        continue
    fi
    mkdir -p "$(dirname "$dest")"
    if holds_password "$rel"; then
        # Only the door's user may read it, not even for a moment.
        (umask 077 && cp --preserve=timestamps "$file" "$dest")
        chmod 600 "$dest"
    else
        cp -p "$file" "$dest"
    fi
    copied=$((copied + 1))
done < <(find "$src" -type f -not -path "$src/systemd/*" -not -path "$src/logrotate/*" -print0 |
    sort -z)

# The door keeps the sample's programs runnable.
for prog in "$home"/doors/*.sh "$home"/notify.sh; do
    [ -f "$prog" ] && chmod u+x,go+rx "$prog"
done

# The door reads its home directory from HOMEDIR.DAT, at most 79 characters
# of it. An existing HOMEDIR.DAT is kept as it is, like every other file, but
# one naming another folder (a copy made with cp -a keeps the original's) or
# too long a path is reported with its fix.
homedir="$home/HOMEDIR.DAT"
[ -e "$homedir" ] || printf '%s\r\n' "$home" > "$homedir"
named="$(head -n 1 "$homedir" | tr -d '\r')"
if [ ${#named} -gt 79 ]; then
    link="${HOME:-/srv}/lg"
    [ ${#link} -le 79 ] || link=/srv/lg
    echo "$0: warning: $homedir names a path of ${#named} characters, but the door reads" \
        "only 79: every visit would end at once. Install into a folder with a shorter path" \
        "(for example: $(basename "$0") ~/bbs), or link a short path to this one" \
        "(ln -s '$home' '$link') and write that into HOMEDIR.DAT:" \
        "printf '%s\\r\\n' '$link' > '$homedir'" >&2
elif [ ! "$named" -ef "$home" ]; then
    echo "$0: warning: $homedir names '$named', not this folder, so visits started here" \
        "would use that folder's files (a copy made with cp -a keeps the original's" \
        "HOMEDIR.DAT). It was left as it is; to fix it:" \
        "printf '%s\\r\\n' '$home' > '$homedir'" >&2
fi

echo "Lintelgard sample in $home: $copied files copied, $kept already there."
