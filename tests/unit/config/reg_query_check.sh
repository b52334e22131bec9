#!/bin/bash
# Saves a session through the program's store under Wine, then reads the key
# back with Wine's own `reg query` and checks value names and types.
set -u
exe="$1"
harness="$2"
build_dir="$3"
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
"$harness/wine-run.sh" "$exe" --gtest_filter=SystemRegistry.WriteSessionForQuery >/dev/null || {
    echo "saving the session failed"; exit 1; }
out="$("$harness/wine-run.sh" reg query 'HKCU\Software\Halvorn\Fennick\Sessions\reg%20query%20check' 2>/dev/null | tr -d '\r')"
fail=0
expect() {
    # name, type, value (a regular expression; empty: any)
    if ! grep -qE "^ +$1 +$2 +$3\$" <<<"$out"; then
        echo "missing or wrong: $1 $2 $3"
        fail=1
    fi
}
expect Present REG_DWORD 0x1
expect HostName REG_SZ wine.example
expect Protocol REG_SZ telnet
expect PortNumber REG_DWORD 0x913
expect CloseOnExit REG_DWORD 0x2
expect PingInterval REG_DWORD 0x2
expect PingIntervalSecs REG_DWORD 0x5
expect encpw REG_SZ 'DPAPI:[0-9A-F]+'
expect ProxyPassword REG_SZ 'DPAPI:[0-9A-F]+'
expect TerminalModes REG_SZ 'ERASE=\^\?,INTR=A,'
expect Environment REG_SZ 'LANG=C\.UTF-8,X=a\\,b\\=c\\\\d,'
expect PortForwardings REG_SZ 'L8080=localhost:80,R2222=\[::1\]:22,D1080,'
expect Cipher REG_SZ 'blowfish,aes,WARN,3des,des,arcfour'
expect KEX REG_SZ 'dh-group14-sha1,rsa,WARN,dh-gex-sha1,dh-group1-sha1'
expect GSSLibs REG_SZ 'sspi,custom,gssapi32'
expect Font REG_SZ Consolas
expect FontIsBold REG_DWORD 0x1
expect FontCharSet REG_DWORD 0x0
expect FontHeight REG_DWORD 0xc
expect BoldFontCharSet REG_DWORD 0xee
expect PublicKeyFile REG_SZ 'C:\\keys\\id\.ppk'
expect Colour2 REG_SZ '10,20,30'
expect Wordness32 REG_SZ '2,3,4,0,1,2,3,4,0,1,2,3,4,0,1,2,3,4,0,1,2,3,4,0,1,2,3,4,0,1,2,3'
expect BugRekey2 REG_DWORD 0x1
expect LineCodePage REG_SZ UTF-8
expect TermHeight REG_DWORD 0x32
count=$(grep -cE '^ +[A-Za-z0-9]+ +REG_' <<<"$out")
# 198 values, and three companions for each of the four fonts.
if [ "$count" != 210 ]; then
    echo "expected 210 values, found $count"
    fail=1
fi
if grep -qE 'session pw|proxy pw' <<<"$out"; then
    echo "a password is stored in the clear"
    fail=1
fi
# The odd session name is stored escaped, and only so.
sessions="$("$harness/wine-run.sh" reg query 'HKCU\Software\Halvorn\Fennick\Sessions' 2>/dev/null | tr -d '\r')"
if ! grep -qF 'Sessions\%2Eodd%20name%20100%25%2A' <<<"$sessions"; then
    echo "the session named '.odd name 100%*' is not stored as %2Eodd%20name%20100%25%2A"
    fail=1
fi
[ $fail = 0 ] && echo "reg query check passed"
exit $fail
