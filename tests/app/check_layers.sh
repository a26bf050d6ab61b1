#!/usr/bin/env bash
# Layering of src/, read from the include lines. Every module below is listed after all that it
# may include, so the graph has no cycle; an include of a module not named on its line, of a
# folder that is no module (tools, tests, bench, fuzz are outside and never included from
# src/), or a climb out of the folder ("../") fails, as does a Qt header above the Qt layer a
# module may use.
# Usage: check_layers.sh <src folder> <Qt include folders, ':'-separated>
set -u
src="$1"
qt_dirs="${2:-}"

# module      Qt it may use   modules it may include
layers='
core          none
log           none            core
onewire       none            core
usb           none            core log
sensors       none            core log onewire
control       none            core log sensors usb
remote        none            core log sensors usb control
web           core            core
graph         gui             core
startup       core            core
ui            widgets         core log sensors control graph usb
app           widgets         core log onewire usb sensors remote web control graph ui startup
supervisor    widgets         core log startup
'

declare -A rank qt_level allowed
n=0
fail=0
while read -r mod qt deps; do
    [ -z "$mod" ] && continue
    for d in $deps; do
        if [ -z "${rank[$d]:-}" ]; then echo "layer table: $mod names $d before it is listed"; fail=1; fi
    done
    rank[$mod]=$n
    qt_level[$mod]=$qt
    allowed[$mod]=" $deps "
    n=$((n + 1))
done <<< "$layers"

# The Qt module a header belongs to: widgets, gui or core (any other Qt module counts as core).
qt_root=""
IFS=: read -ra dirs <<< "$qt_dirs"
for d in "${dirs[@]}"; do [ -d "$d/QtCore" ] && qt_root="$d" && break; done
if [ -z "$qt_root" ]; then echo "no Qt include folder given"; exit 2; fi
qt_of() {
    local h="$1"
    case "$h" in
    QtWidgets/*) echo widgets; return ;;
    QtGui/*) echo gui; return ;;
    esac
    if [ -e "$qt_root/QtWidgets/$h" ]; then echo widgets
    elif [ -e "$qt_root/QtGui/$h" ]; then echo gui
    else echo core
    fi
}
declare -A qt_value=([none]=0 [core]=1 [gui]=2 [widgets]=3)

for dir in "$src"/*/; do
    m=$(basename "$dir")
    if [ -z "${rank[$m]:-}" ]; then echo "src/$m: a module missing from the layer table"; fail=1; continue; fi
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        text=${rest#*:}
        where="${file#"$src"/}:$line"
        if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            inc=${BASH_REMATCH[1]}
            if [[ $inc == *../* ]]; then echo "$where: climbs out of its folder: $inc"; fail=1; continue; fi
            if [[ $inc != */* ]]; then
                # A name without a folder is a file beside the includer.
                [ -e "$(dirname "$file")/$inc" ] || { echo "$where: $inc is not beside it"; fail=1; }
                continue
            fi
            to=${inc%%/*}
            [ "$to" = "$m" ] && continue
            if [ -z "${rank[$to]:-}" ]; then echo "$where: $to is no module of src: $inc"; fail=1; continue; fi
            if [[ ${allowed[$m]} != *" $to "* ]]; then echo "$where: $m may not include $to ($inc)"; fail=1; fi
        elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\<(Q[^>]*)\> ]]; then
            q=$(qt_of "${BASH_REMATCH[1]}")
            if [ "${qt_value[$q]}" -gt "${qt_value[${qt_level[$m]}]}" ]; then
                echo "$where: Qt $q header in $m (allowed: ${qt_level[$m]}): ${BASH_REMATCH[1]}"
                fail=1
            fi
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$dir")
done
[ $fail -eq 0 ] && echo "layering ok"
exit $fail
