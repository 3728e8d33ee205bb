#!/bin/sh
# Test-only keys and certificates for the update tests, made afresh in a
# build folder (never committed, never used outside the tests):
#   ca.pem              a certificate authority that only the test build trusts
#   server.pem/.key     127.0.0.1, signed by it
#   other-host.pem/.key signed by it, for another host name
#   expired.pem/.key    127.0.0.1, signed by it, expired
#   test.pub/.key       the minisign key pair the test build trusts
#   other.pub/.key      a minisign key pair it does not trust
#   system-ca.pem       another authority, of a name of its own, that tests
#                       make the system trust (and the test build must not)
#   system-server.pem/.key  127.0.0.1, signed by it
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
[ -f done ] && [ -f system-server.pem ] && exit 0

minisign -G -W -f -p test.pub -s test.key >/dev/null
minisign -G -W -f -p other.pub -s other.key >/dev/null

ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Vellomar update tests CA (test only)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# Its subject differs from the test authority's: a certificate authority is
# looked up by name, so one named alike would be found whatever is trusted.
openssl req -x509 $ec -keyout system-ca.key -out system-ca.pem -days 3650 \
  -subj "/CN=Vellomar system-trusted CA (test only)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

server_cert() { # name subjectAltName [issuer]
  issuer="${3:-ca}"
  openssl req $ec -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
server_cert server IP:127.0.0.1
server_cert other-host DNS:other.invalid
server_cert system-server IP:127.0.0.1 system-ca

# An expired certificate needs explicit dates: the small CA of `openssl ca`.
mkdir -p ca-db
: > ca-db/index.txt
echo 1000 > ca-db/serial
cat > ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[ext]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
CNF
openssl req $ec -keyout expired.key -out expired.csr -subj "/CN=expired" 2>/dev/null
openssl ca -batch -config ca-db/ca.cnf -extensions ext -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z -notext >/dev/null 2>&1

touch done
