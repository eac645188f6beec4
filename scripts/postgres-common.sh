# Sourced by the scripts that run throwaway PostgreSQL servers for the tests.
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# Runs a command as the servers' owner: "postgres" as root, else the caller.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# free_port FIRST LAST [TAKEN...]: the first port of 127.0.0.1 from FIRST to
# LAST that nothing listens on and that is none of TAKEN.
free_port() {
    local first=$1 last=$2 port
    shift 2
    for port in $(seq "$first" "$last"); do
        case " $* " in *" $port "*) continue ;; esac
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port between $first and $last" >&2
    return 1
}
