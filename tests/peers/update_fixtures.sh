# Makes the certificates and programs of the update tests; source this file.
#
#   make_update_fixtures DIR PROGRAM
#
# DIR receives:
#   ca.der         the test root, which the tests trust for the time they run
#   signer.sha1    the thumbprint of the signer's certificate, lower-case hex
#   signed.exe     PROGRAM signed by "Tolvane Test Signer", issued by the root
#   unsigned.exe   PROGRAM as it is
#   tampered.exe   signed.exe with one byte of the program changed
#   untrusted.exe  PROGRAM signed by a "Tolvane Test Signer" that issued its
#                  own certificate (no trusted root)
#   stranger.exe   PROGRAM signed by "Someone Else", issued by the same root
# The private keys are removed again.
make_update_fixtures() {
    local dir="$1" program="$2"
    mkdir -p "$dir"
    cat >"$dir/openssl.cnf" <<'CNF'
[req]
distinguished_name = name
[name]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
CNF
    (
        cd "$dir" || exit 1
        openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 \
            -subj "/CN=Tolvane Test Root" -config openssl.cnf -extensions root &&
            openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
                -subj "/CN=Tolvane Test Signer" -config openssl.cnf &&
            openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -out signer.pem \
                -days 30 -extfile openssl.cnf -extensions signer &&
            openssl req -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.csr \
                -subj "/CN=Someone Else" -config openssl.cnf &&
            openssl x509 -req -in stranger.csr -CA root.pem -CAkey root.key -CAcreateserial -out stranger.pem \
                -days 30 -extfile openssl.cnf -extensions signer &&
            openssl req -x509 -newkey rsa:2048 -nodes -keyout own.key -out own.pem -days 30 \
                -subj "/CN=Tolvane Test Signer" -config openssl.cnf -extensions signer &&
            openssl x509 -in root.pem -outform der -out ca.der &&
            openssl x509 -in signer.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' \
                >signer.sha1 &&
            cp "$program" unsigned.exe &&
            osslsigncode sign -certs signer.pem -key signer.key -h sha256 -in unsigned.exe -out signed.exe &&
            osslsigncode sign -certs own.pem -key own.key -h sha256 -in unsigned.exe -out untrusted.exe &&
            osslsigncode sign -certs stranger.pem -key stranger.key -h sha256 -in unsigned.exe -out stranger.exe &&
            cp signed.exe tampered.exe &&
            python3 - tampered.exe <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 3] ^= 0xFF
open(path, "wb").write(data)
PY
        status=$?
        rm -f ./*.key ./*.csr ./*.srl
        exit $status
    ) >"$dir/make.log" 2>&1
}
