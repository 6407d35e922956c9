/*
 * Builds a small certificate chain in memory: a self-signed authority and one server certificate
 * signed with its key, handed out as PEM text. Both keys come first, then the authority, then the
 * server certificate, which takes its issuer name and key identifier from the finished authority.
 * Both certificates start from one routine for the common fields, and their makers add the
 * extensions before signing, since the signature covers them. Helpers report failure as null or
 * false, and the entry point turns that into a code for the stage that failed.
 */
#include "testing/http/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace zarn_testing {

namespace {

enum CertificateError {
  kCertificateOk = 0,
  kKeyGenerationFailed = 1,
  kCertificateBuildFailed = 2,
  kPemWriteFailed = 3,
};

// The deleters let the unique_ptr aliases below own OpenSSL objects, so an early return in a
// half-finished build frees what exists so far.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

constexpr long kOneHour = 60L * 60L;
constexpr long kOneWeek = 7L * 24L * kOneHour;

PkeyPtr GenerateKey() {
  return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// Fills the certificate's own serial field in place. At most 63 random bits keep the number
// positive within 64 bits, and well under the 20 octets X.509 allows.
bool SetRandomSerial(X509* cert) {
  BnPtr serial(BN_new());
  return serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// `issuer` and `cert` form the context from which values such as "hash" and "keyid:always" are
// computed, so the public key must already be set on both.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
  if (!extension)
    return false;
  // X509_add_ext stores a copy at the end of the list (-1), so the extension is freed here whether
  // or not adding worked.
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `common_name`, valid from an hour ago (clock skew between the
// generating and the verifying side is then harmless) for a week. Issuer and signature are set
// by the caller.
X509Ptr NewCertificate(EVP_PKEY* key, const char* common_name) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(cert.get()) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kOneHour) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kOneWeek) ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // This points into the certificate: the entries change it directly and the name must not be
  // freed separately.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Zarn test"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) != 1) {
    return nullptr;
  }
  return cert;
}

X509Ptr MakeAuthority(EVP_PKEY* key) {
  X509Ptr cert = NewCertificate(key, "Zarn Test CA");
  // The subject doubles as issuer, and `key` both sits in the certificate and signs it, which
  // makes this a self-signed root.
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
      !AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

X509Ptr MakeServerCertificate(EVP_PKEY* key, X509* authority, EVP_PKEY* authority_key) {
  // The common name is only a label for the address; the names a client matches are in the subject
  // alternative name below.
  X509Ptr cert = NewCertificate(key, "127.0.0.1");
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(authority)) != 1 ||
      !AddExtension(cert.get(), authority, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), authority, NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), authority, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), authority, NID_subject_alt_name,
                    "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost,DNS:*.zarn.localhost,DNS:*.zarn.test") ||
      !AddExtension(cert.get(), authority, NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), authority, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), authority_key, EVP_sha256()) <= 0) {
    return nullptr;
  }
  return cert;
}

bool BioText(BIO* bio, std::string* text) {
  char* data = nullptr;
  // `data` points into the BIO's buffer, so the text is copied out before the caller's BioPtr
  // frees it. An empty buffer counts as failure.
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || !data)
    return false;
  text->assign(data, static_cast<std::size_t>(size));
  return true;
}

bool CertificatePem(X509* cert, std::string* pem) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  return bio && PEM_write_bio_X509(bio.get(), cert) == 1 && BioText(bio.get(), pem);
}

bool PrivateKeyPem(EVP_PKEY* key, std::string* pem) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  return bio &&
         PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         BioText(bio.get(), pem);
}

}  // namespace

int GenerateTestCertificates(TestCertificates* certificates) {
  PkeyPtr authority_key = GenerateKey();
  PkeyPtr server_key = GenerateKey();
  if (!authority_key || !server_key)
    return kKeyGenerationFailed;
  X509Ptr authority = MakeAuthority(authority_key.get());
  if (!authority)
    return kCertificateBuildFailed;
  X509Ptr server = MakeServerCertificate(server_key.get(), authority.get(), authority_key.get());
  if (!server)
    return kCertificateBuildFailed;
  // Collected in a local, so that `*certificates` stays untouched unless all three texts were
  // written. The authority's private key is not among them and is freed on return.
  TestCertificates result;
  if (!CertificatePem(authority.get(), &result.ca_certificate_pem) ||
      !CertificatePem(server.get(), &result.server_certificate_pem) ||
      !PrivateKeyPem(server_key.get(), &result.server_private_key_pem)) {
    return kPemWriteFailed;
  }
  *certificates = std::move(result);
  return kCertificateOk;
}

}  // namespace zarn_testing
