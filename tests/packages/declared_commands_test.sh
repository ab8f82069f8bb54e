#!/bin/bash
# declared_commands_test.sh SOURCE-DIR
#
# The commands the tests call come from packages that the project's scripts
# install. For each line of scripts/test-commands.txt ("command package"):
#   - the package is in a group that ./scripts/test.sh installs (build, run
#     or test of scripts/setup-deps.sh), or is one of Debian's essential
#     packages;
#   - where the command is installed, the package that owns its file
#     (dpkg -S) is that package or one it depends on;
#   - under CI=true the command is installed.
# And every command that a test script names in a need line has a line in
# the table. Each fault is printed; the test fails if there is one.
set -euo pipefail

top=${1:?usage: declared_commands_test.sh SOURCE-DIR}
table=$top/scripts/test-commands.txt
# The folders that Debian's packages install commands into, and no others:
# a command found in /usr/local or a user's own folder installs nothing.
PATH=/usr/sbin:/usr/bin:/sbin:/bin

faults=0
fault()
{
    echo "FAIL: $*" >&2
    faults=$((faults + 1))
}

mapfile -t listed < <("$top/scripts/setup-deps.sh" --list build run test)
is_listed()
{
    local p
    for p in "${listed[@]}"; do
        [[ $p == "$1" ]] && return 0
    done
    return 1
}

# The packages that PACKAGE depends on (pre-depends too), by name.
depends_of()
{
    dpkg-query -W -f='${Pre-Depends}, ${Depends}\n' "$1" 2>/dev/null |
        tr ',|' '\n' | sed 's/^ *//; s/[ :(].*$//' | grep -v '^$' || true
}

# The table, and where each installed command lies: the name PATH finds
# and the file it leads to.
declare -A declared=() located=() resolved=()
commands=()
checked=0
while read -r command package rest; do
    [[ -z $command || $command == \#* ]] && continue
    [[ -n $package && -z $rest ]] || { fault "table line '$command $package $rest': want 'command package'"; continue; }
    declared[$command]=$package
    commands+=("$command")
    checked=$((checked + 1))
    if path=$(command -v "$command" 2>/dev/null); then
        located[$command]=$path
        resolved[$command]=$(readlink -f "$path")
    fi
done <"$table"

# Who owns each of those files, from dpkg's file lists (one pass over them
# instead of one dpkg -S per file). Debian 12 records many files under /bin
# and /sbin that merged /usr shows under /usr/bin and /usr/sbin, so both
# names are asked. Lines "path package".
wanted=()
for command in "${commands[@]}"; do
    for path in "${located[$command]:-}" "${resolved[$command]:-}"; do
        [[ -n $path ]] && wanted+=("$path" "${path#/usr}")
    done
done
declare -A owners=()
if ((${#wanted[@]} > 0)); then
    while read -r path package; do
        owners[$path]+=" $package"
    done < <(printf '%s\n' "${wanted[@]}" | awk '
        FNR == NR { want[$0] = 1; next }
        ($0 in want) {
            package = FILENAME
            sub(/^.*\//, "", package)
            sub(/\.list$/, "", package)
            sub(/:.*$/, "", package)
            print $0, package
        }' - /var/lib/dpkg/info/*.list)
fi

for command in "${commands[@]}"; do
    package=${declared[$command]}
    if ! is_listed "$package" &&
        [[ $(dpkg-query -W -f='${Essential}' "$package" 2>/dev/null) != yes ]]; then
        fault "$command: its package $package is not in scripts/setup-deps.sh's list (groups build, run, test)"
    fi
    path=${located[$command]:-}
    if [[ -z $path ]]; then
        if [[ ${CI:-} == true ]]; then
            fault "$command is not installed (package $package; CI=true)"
        else
            echo "note: $command is not installed here (package $package)"
        fi
        continue
    fi
    real=${resolved[$command]}
    # shellcheck disable=SC2206  # package names have no blanks
    found=(${owners[$path]:-} ${owners[${path#/usr}]:-} ${owners[$real]:-} ${owners[${real#/usr}]:-})
    if ((${#found[@]} == 0)); then
        fault "$command ($path): no package owns it, so none installs it"
        continue
    fi
    ok=false
    for owner in "${found[@]}"; do
        [[ $owner == "$package" ]] && ok=true
    done
    if ! $ok; then
        deps=" $(depends_of "$package" | tr '\n' ' ') "
        for owner in "${found[@]}"; do
            [[ $deps == *" $owner "* ]] && ok=true
        done
    fi
    $ok || fault "$command ($path) comes from $(printf '%s\n' "${found[@]}" | sort -u | tr '\n' ' ')not from $package as the table says"
done

# need lines in the test scripts: each command named there is declared.
# Lines continued with a backslash are read as one; "need" counts at a
# line's start or after ;, && or ||.
needs()
{
    awk '
        { text = text $0 }
        /\\$/ { sub(/\\$/, " ", text); next }
        {
            if (match(text, /(^|[;&|])[ \t]*need([ \t]+[^ \t;&|#]+)+[ \t]*$/)) {
                words = substr(text, RSTART, RLENGTH)
                sub(/^[;&|]?[ \t]*need[ \t]+/, "", words)
                n = split(words, w, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (w[i] != "") print FILENAME ":" FNR ": " w[i]
            }
            text = ""
        }' "$@"
}
mapfile -t scripts < <(cd "$top" && find tests -name '*.sh' ! -path tests/support/need.sh | sort)
while read -r place command; do
    [[ -n ${declared[$command]:-} ]] ||
        fault "${place%:} needs $command, which scripts/test-commands.txt does not declare"
done < <(cd "$top" && needs "${scripts[@]}")

if ((faults > 0)); then
    echo "$faults fault(s) in the $checked declared commands" >&2
    exit 1
fi
echo "all $checked declared commands come from packages that the scripts install"
