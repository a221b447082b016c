/*
 * Builds the test certificates with OpenSSL on the first call of test_certificates and keeps them
 * for the life of the process. generate makes two P-256 keys, a self-signed CA and a server
 * certificate signed by it, turns them into PEM text and writes the CA's to a temporary file,
 * which an exit handler removes. trust_test_ca puts that file's path in the environment.
 */
#include "fakes/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace lorvo::fakes {
namespace {

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The BIO owns the bytes behind data, so they are copied out before it is freed.
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test CA: bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The caller frees the result. A null issuer means self-signed: the certificate is its own signer
// and gets the CA extensions instead of the server ones.
X509* make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                       EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 means version 3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock that runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // "keyid" is taken from the issuer's subject key identifier, so the CA must already carry that
    // extension.
    add_extension(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // The signature covers everything set above, so it must come last.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

TestCertificates generate() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  if (!ca_key || !server_key) throw std::runtime_error("test CA: key generation failed");
  X509* ca = make_certificate(ca_key, "Lorvo Test CA", 1, nullptr, nullptr);
  X509* server = make_certificate(server_key, "127.0.0.1", 2, ca, ca_key);

  TestCertificates out;
  out.ca_pem = pem_of(ca);
  out.server_cert_pem = pem_of(server);
  out.server_key_pem = pem_of(server_key);
  X509_free(ca);
  X509_free(server);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(server_key);

  char path[] = "/tmp/lorvo-test-ca-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("test CA: cannot create the CA file");
  ::close(fd);
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is handed out.
  std::ofstream(path, std::ios::binary) << out.ca_pem;
  out.ca_file = path;
  return out;
}

std::string g_ca_file;  // removed at exit

void remove_ca_file() {
  ::unlink(g_ca_file.c_str());
}

}  // namespace

const TestCertificates& test_certificates() {
  static const TestCertificates* certificates = [] {
    auto* made = new TestCertificates(generate());
    g_ca_file = made->ca_file;
    // The handler is registered once and reads g_ca_file, which is therefore set first.
    std::atexit(remove_ca_file);
    return made;
  }();
  return *certificates;
}

void trust_test_ca() {
  setenv("LORVO_TLS_CA_FILE", test_certificates().ca_file.c_str(), 1);
}

}  // namespace lorvo::fakes
