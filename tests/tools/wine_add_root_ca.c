/* Adds a CA certificate to the trusted roots of the current Wine prefix (or
 * Windows user), so that WinHTTP accepts servers whose certificates it
 * signed. A test tool, built and run by the black-box tests:
 *
 *   x86_64-w64-mingw32-gcc -O2 -o wine_add_root_ca.exe wine_add_root_ca.c \
 *       -lcrypt32
 *   WINEPREFIX=... wine wine_add_root_ca.exe ca.pem
 *
 * The file holds one certificate, PEM ("-----BEGIN CERTIFICATE-----") or
 * DER. The certificate goes into the "Root" system store of the current
 * user, which Windows' and Wine's certificate chain engines trust; under
 * Wine it is kept in the prefix's registry. Exit code 0 on success (also
 * when the certificate was there already), 1 with a message otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h> /* also declares the CryptoAPI (wincrypt.h) */

static int fail(const char *what) {
  fprintf(stderr, "wine_add_root_ca: %s (error %lu)\n", what,
          (unsigned long)GetLastError());
  return 1;
}

int main(int argc, char **argv) {
  FILE *f;
  BYTE *data, *der;
  long size;
  DWORD der_size = 0;
  HCERTSTORE store;
  BOOL added;

  if (argc != 2) {
    fprintf(stderr, "usage: wine_add_root_ca CERT.pem|CERT.der\n");
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (f == NULL) return fail("cannot open the certificate file");
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (size <= 0) {
    fclose(f);
    return fail("empty certificate file");
  }
  data = malloc((size_t)size + 1);
  if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    return fail("cannot read the certificate file");
  }
  fclose(f);
  data[size] = 0;

  if (data[0] == 0x30) { /* DER: an ASN.1 SEQUENCE */
    der = data;
    der_size = (DWORD)size;
  } else {
    if (!CryptStringToBinaryA((const char *)data, (DWORD)size,
                              CRYPT_STRING_BASE64HEADER, NULL, &der_size, NULL,
                              NULL)) {
      return fail("not a PEM or DER certificate");
    }
    der = malloc(der_size);
    if (der == NULL || !CryptStringToBinaryA((const char *)data, (DWORD)size,
                                             CRYPT_STRING_BASE64HEADER, der,
                                             &der_size, NULL, NULL)) {
      return fail("cannot decode the PEM certificate");
    }
  }

  store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                        CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == NULL) return fail("cannot open the Root store");
  added =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, der_size,
                                       CERT_STORE_ADD_USE_EXISTING, NULL);
  if (!added) {
    CertCloseStore(store, 0);
    return fail("cannot add the certificate to the Root store");
  }
  CertCloseStore(store, 0);
  return 0;
}
