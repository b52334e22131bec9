#!/bin/sh
# Makes the key fixtures in data/keys: keys from openssl and ssh-keygen,
# key files written by tools/write_test_keyfile.py, the fingerprints that
# ssh-keygen reports and signatures that openssl made.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$here/data/keys
writer="python3 $here/../../../tools/write_test_keyfile.py"
cd "$out"
rm -f ./*
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pem
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsaparam.pem
openssl genpkey -paramfile dsaparam.pem -out dsa1024.pem
rm dsaparam.pem
for k in rsa2048 rsa1024 dsa1024; do
  openssl pkey -in $k.pem -pubout -out $k.pub.pem
  chmod 600 $k.pem
  ssh-keygen -y -f $k.pem > $k.ssh.pub
  ssh-keygen -l -E md5 -f $k.ssh.pub | awk '{print $2}' | sed 's/^MD5://' > $k.md5
done
printf 'message signed by the tests\n' > message.txt
openssl dgst -sha1 -sign rsa2048.pem -out rsa2048.openssl.sig message.txt
openssl dgst -sha1 -sign dsa1024.pem -out dsa1024.openssl.der message.txt

$writer --format v2 --in rsa2048.pem --out rsa-v2-plain.key --comment "rsa plain key"
$writer --format v2 --in rsa2048.pem --out rsa-v2-enc.key --comment "rsa secret key" --passphrase "correct horse"
$writer --format v2 --in dsa1024.pem --out dsa-v2-plain.key --comment "dsa plain key"
$writer --format v2 --in dsa1024.pem --out dsa-v2-enc.key --comment "dsa secret key" --passphrase "battery staple"
$writer --format v1 --in rsa1024.pem --out rsa-v1-mac.key --comment "old format"
$writer --format v1h --in rsa1024.pem --out rsa-v1-hash.key --comment "old hash" --passphrase "old pass"
$writer --format ssh1 --in rsa1024.pem --out rsa-ssh1-plain.key --comment "ssh1 plain"
$writer --format ssh1 --in rsa1024.pem --out rsa-ssh1-enc.key --comment "ssh1 secret" --passphrase "one pass"
$writer --format ssh1 --in rsa1024.pem --out rsa-ssh1-swapped.key --comment "ssh1 swapped" --swap-primes
ssh-keygen -q -t ed25519 -N "" -C "foreign" -f openssh-new.key
rm openssh-new.key.pub
printf -- '---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: "foreign"\nP2/56wAAAgIAAAAmZGwtbW9kcHtzaWdue3JzYS1wa2NzMS1zaGExfSxlbmNyeXB0\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n' > armored.key
