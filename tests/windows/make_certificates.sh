#!/usr/bin/env bash
# The certificates of pelmo-test-server's HTTPS ports, made afresh into FOLDER (the server runs
# this with --certificates once its port "crl" listens):
#   authority.pem (authority.der for the tests under wine, which put it into the prefix's Root
#   store) and its revocation list authority.crl (DER), which revokes nothing and which every
#   certificate below names at CRL_URL: wine's WinINet fails a certificate whose revocation it
#   cannot check;
#   good        vouched for by the authority, for 127.0.0.1, valid for two days
#   expired     the same, but no longer valid
#   misnamed    vouched for by the authority, for other.example
#   selfsigned  for 127.0.0.1, signed by its own key, which nobody trusts
#
#   tests/windows/make_certificates.sh FOLDER CRL_URL
set -euo pipefail
folder=$1
crl_url=$2
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 "${ec[@]}" -keyout authority.key -out authority.pem -days 2 \
  -subj /CN=pelmo-test-authority -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
openssl x509 -in authority.pem -outform DER -out authority.der
# The revocation list, from an empty database of revoked certificates.
: >index.txt
echo 01 >crlnumber
cat >authority.cnf <<CONF
[ca]
default_ca = test
[test]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 2
CONF
quiet openssl ca -config authority.cnf -gencrl -keyfile authority.key -cert authority.pem \
  -out authority.crl.pem
openssl crl -in authority.crl.pem -outform DER -out authority.crl
# The host name twice: as an address, and as a name for clients that match names only.
signed() { # name subjectAltName days [common name]
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\ncrlDistributionPoints=URI:%s\n' \
    "$2" "$crl_url" >"$1.ext"
  quiet openssl req "${ec[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=${4:-127.0.0.1}"
  quiet openssl x509 -req -in "$1.csr" -CA authority.pem -CAkey authority.key -CAcreateserial \
    -out "$1.pem" -days "$3" -extfile "$1.ext"
}
signed good "IP:127.0.0.1,DNS:127.0.0.1" 2
# A validity that ended a day before it began: expired, whenever the test runs.
signed expired "IP:127.0.0.1,DNS:127.0.0.1" -1
signed misnamed "DNS:other.example" 2 other.example
quiet openssl req -x509 "${ec[@]}" -keyout selfsigned.key -out selfsigned.pem -days 2 \
  -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"
