#!/usr/bin/env bash
# make-test-pki.sh DIR
# Writes a throwaway certificate authority and server certificates for
# loopback tests into DIR (EC keys, unencrypted, valid for 30 days):
#   ca.pem          the authority that tests trust
#   good.pem/.key   127.0.0.1 and localhost, signed by the authority
#   expired.pem/.key  the same names, expired a day ago
#   wrongname.pem/.key  only the name wrong.example, signed by the authority
#   stranger.pem/.key  127.0.0.1 and localhost, signed by no trusted authority
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
ossl() { openssl "$@" 2>/dev/null; }

ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=Orbel Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

# A minimal `openssl ca` setup: the only way to set past validity dates here.
mkdir -p ca-db
: >ca-db/index.txt
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
CNF

# sign NAME SUBJECT SAN [ca options...]
sign() {
  local name=$1 subject=$2 san=$3
  shift 3
  openssl rand -hex 8 >ca-db/serial
  ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$subject" \
    -addext "subjectAltName=$san"
  ossl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$name.csr" -out "$name.pem" \
    -notext "$@"
  rm -f "$name.csr"
}

sign good localhost "DNS:localhost,IP:127.0.0.1" -days 30
sign expired localhost "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z \
  -enddate "$(date -u -d '1 day ago' +%Y%m%d%H%M%SZ)"
sign lately-expired localhost "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z \
  -enddate "$(date -u -d '1 hour ago' +%Y%m%d%H%M%SZ)"
sign wrongname wrong.example "DNS:wrong.example" -days 30
sign tenant acme.bimcloud.com "DNS:acme.bimcloud.com" -days 30

ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout stranger.key -out stranger.pem -days 30 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
