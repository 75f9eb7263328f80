#!/bin/sh
# Makes the beacon tests' certificates in DIR with the openssl program: a CA of their own, a server
# certificate it signs for 127.0.0.1 and localhost (loopback.crt), one it signs for another name
# (other.crt), and the key of both (server.key). Valid for two days.
#   make_test_certs.sh DIR
set -eu
d=$1
mkdir -p "$d"
cat > "$d/ext.cnf" <<'CNF'
[loopback]
subjectAltName=IP:127.0.0.1,DNS:localhost
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
[other]
subjectAltName=DNS:wrong.invalid
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
CNF
# RSA: Wine's Schannel (its CryptoAPI key store) takes no EC server keys.
key="-newkey rsa:2048 -nodes"
# shellcheck disable=SC2086
openssl req -x509 $key -keyout "$d/ca.key" -out "$d/ca.crt" -days 2 -subj "/CN=Korvantis test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
# shellcheck disable=SC2086
openssl req $key -keyout "$d/server.key" -out "$d/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -set_serial 2 -days 2 \
    -extfile "$d/ext.cnf" -extensions loopback -out "$d/loopback.crt" 2>/dev/null
openssl req -new -key "$d/server.key" -out "$d/other.csr" -subj "/CN=wrong.invalid" 2>/dev/null
openssl x509 -req -in "$d/other.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -set_serial 3 -days 2 \
    -extfile "$d/ext.cnf" -extensions other -out "$d/other.crt" 2>/dev/null
