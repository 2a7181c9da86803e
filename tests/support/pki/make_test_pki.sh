#!/bin/sh
# Makes the PKI of the local test HTTPS server in folder $1 (once; existing files stay):
#   test-ca.pem              the test root (the bundle a test build trusts)
#   server.pem / server.key  leaf for 127.0.0.1 and localhost, signed by the test root
#   untrusted-ca.pem         a second root that no test bundle holds
#   untrusted-server.pem / untrusted-server.key  leaf for the same names, signed by it
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
[ -f server.pem ] && [ -f untrusted-server.pem ] && exit 0

cat > leaf.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT

make_pair() {  # <ca-name> <ca-cn> <leaf-name>
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$3.key" -out "$3.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in "$3.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -days 3650 \
    -extfile leaf.ext -out "$3.pem" 2>/dev/null
  rm -f "$3.csr"
}
make_pair test-ca "QM Agent Test Root" server
make_pair untrusted-ca "QM Agent Untrusted Test Root" untrusted-server
rm -f leaf.ext ./*.srl
