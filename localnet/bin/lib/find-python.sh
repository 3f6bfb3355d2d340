# Sourced by the stand-ins: prints the machine's own Python 3, skipping our
# python3 wrapper wherever it sits on the PATH (also as a link or a copy).
# Built-ins only, since the PATH may hold nothing but the stand-ins.
is_wrapper() {
    n=0
    while [ $n -lt 3 ] && IFS= read -r line; do
        case "$line" in *'velmora-localnet: stand-in python wrapper'*) return 0 ;; esac
        n=$((n + 1))
    done <"$1"
    return 1
}

real_python() {
    if [ -n "${VELMORA_LOCALNET_PYTHON:-}" ]; then
        echo "$VELMORA_LOCALNET_PYTHON"
        return 0
    fi
    saved_ifs=$IFS
    IFS=:
    for dir in $PATH; do
        [ -n "$dir" ] || continue
        candidate="$dir/python3"
        [ -f "$candidate" ] && [ -x "$candidate" ] || continue
        if is_wrapper "$candidate"; then
            continue
        fi
        IFS=$saved_ifs
        echo "$candidate"
        return 0
    done
    IFS=$saved_ifs
    if [ -x /usr/bin/python3 ]; then
        echo /usr/bin/python3
        return 0
    fi
    return 1
}
