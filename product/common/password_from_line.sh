# Sets the variable NAME to the secret of the keychain tool's "password: " line
# in TEXT, what find-generic-password -g printed on standard error; returns 1
# when TEXT holds no such line in a form read here. The line is
#   password: "TEXT"          every byte printable ASCII, none a backslash: as it is
#   password: 0xHEX  "TEXT"   else the hex of every byte (the quoted part then
#   password: 0xHEX           escapes bytes as octal; it is not read), or
#   password:                 an empty secret.
# -w is never read: it prints a secret holding a byte that is not printable
# ASCII (é, a tab) as bare hex, which looks like a secret made of hex digits.
password_from_line() { # NAME TEXT
    local line hex escapes=''
    line="$NL$2"
    case $line in
    *"${NL}password: "*) line=${line##*"${NL}password: "} ;;
    *) return 1 ;;
    esac
    line=${line%%"$NL"*}
    case $line in
    '') ;;
    0x*)
        hex=${line#0x}
        hex=${hex%%' '*}
        case $hex in '' | *[!0-9A-Fa-f]*) return 1 ;; esac
        [ $((${#hex} % 2)) = 0 ] || return 1
        while [ -n "$hex" ]; do
            escapes="$escapes\\x${hex:0:2}"
            hex=${hex:2}
        done
        printf -v line '%b' "$escapes"
        ;;
    '"'*'"')
        line=${line#'"'}
        line=${line%'"'}
        case $line in *\\*) return 1 ;; esac
        ;;
    *) return 1 ;;
    esac
    printf -v "$1" '%s' "$line"
}
