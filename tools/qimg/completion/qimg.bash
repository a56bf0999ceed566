# SPDX-License-Identifier: Apache-2.0
# Bash completion for qimg. The commands, their options and the values an option takes
# ({a,b,c} in its help) come from the installed program itself (qimg help, qimg help
# COMMAND), so this file never falls behind it.
_qimg() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prog=${COMP_WORDS[0]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        local commands
        commands=$("$prog" help 2>/dev/null | sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands -V --version -h --help" -- "$cur"))
        return
    fi
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -gt 2 ] && [[ $prev == -* ]]; then
        # The values of the option just given, when its help lists them.
        local values
        values=$("$prog" help "${COMP_WORDS[1]}" 2>/dev/null |
            grep -E -- "^  ([-a-zA-Z0-9]+,)*${prev}[ ,]" | grep -o '{[^}]*}' | head -n 1 | tr -d '{}' | tr ',' ' ')
        if [ -n "$values" ]; then
            COMPREPLY=($(compgen -W "$values" -- "$cur"))
            return
        fi
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$("$prog" help "${COMP_WORDS[1]}" 2>/dev/null |
            grep -o -- '^  -[-a-zA-Z0-9,]*' | tr ',' '\n' | sed 's/^ *//')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _qimg qimg
