/*
 * Builds X.509 certificates in memory with OpenSSL and returns them as PEM text. The constructor
 * makes a key and a self-signed authority certificate; `issue` makes a fresh key and certificate
 * for each call and signs it with the authority's key. Both go through the same steps:
 * `new_certificate` fills in the basic fields, the issuer and the extensions follow, and the
 * signature comes last because it covers all of them. The authority's key stays in `State` and is
 * not exported, while an issued key is handed out with its certificate.
 */
#include "tests/fakes/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tallyhand::fakes {
namespace {

// The caller owns the key and frees it.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("test key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context gives OpenSSL both certificates, from which it works out values such as "hash" and
  // "keyid". The subject's public key must therefore be set before its key identifier is added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("test certificate extension");
  X509_add_ext(certificate, extension, -1);
  // `X509_add_ext` stores a copy, so this one is freed here.
  X509_EXTENSION_free(extension);
}

X509* new_certificate(const std::string& common_name, EVP_PKEY* key) {
  X509* certificate = X509_new();
  // The field counts from zero: 2 means version 3, the version that allows extensions.
  X509_set_version(certificate, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial is encoded as a positive number without an extra leading
  // zero byte: a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  // Validity begins an hour back, which tolerates clocks that differ a little, and ends 30 days
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 60L * 60 * 24 * 30);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_pubkey(certificate, key);
  return certificate;
}

std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it is copied out before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestAuthority::State {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~State() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

TestAuthority::TestAuthority(const std::string& name) : state_(std::make_unique<State>()) {
  state_->key = new_key();
  state_->certificate = new_certificate(name, state_->key);
  // Issuer and subject are the same name, as a self-signed root needs.
  X509_set_issuer_name(state_->certificate, X509_get_subject_name(state_->certificate));
  add_extension(state_->certificate, state_->certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(state_->certificate, state_->certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(state_->certificate, state_->certificate, NID_subject_key_identifier, "hash");
  X509_sign(state_->certificate, state_->key, EVP_sha256());
  certificate_pem_ = pem_of(state_->certificate);
}

TestAuthority::~TestAuthority() = default;

KeyPairPem TestAuthority::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses) const {
  EVP_PKEY* key = new_key();
  // With only IP addresses given, the common name falls back to "server".
  X509* certificate = new_certificate(dns_names.empty() ? "server" : dns_names.front(), key);
  X509_set_issuer_name(certificate, X509_get_subject_name(state_->certificate));
  std::string names;
  for (const std::string& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(certificate, state_->certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, state_->certificate, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate, state_->certificate, NID_ext_key_usage, "serverAuth");
  // This refers to the authority's subject key identifier, which its constructor must have added
  // before.
  add_extension(certificate, state_->certificate, NID_authority_key_identifier, "keyid");
  if (!names.empty()) add_extension(certificate, state_->certificate, NID_subject_alt_name, names);
  X509_sign(certificate, state_->key, EVP_sha256());
  KeyPairPem pair{pem_of(certificate), pem_of(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace tallyhand::fakes
