#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

constexpr long Day = 24 * 60 * 60;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

std::shared_ptr<EVP_PKEY> newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "EC key generation");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str());
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by the issuer's key (itself when issuer is
// empty), valid from notBefore to notAfter seconds from now.
std::shared_ptr<X509> newCertificate(const std::string& commonName, EVP_PKEY* key, const TestCertificate* issuer,
                                     long serial, long notBefore, long notAfter)
{
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    check(X509_set_version(x, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(x), notBefore) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(x), notAfter) != nullptr, "notAfter");
    X509_NAME* name = X509_get_subject_name(x);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject");
    check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->Cert.get()) : name) == 1, "issuer");
    check(X509_set_pubkey(x, key) == 1, "public key");
    return cert;
}

} // namespace

TestPki::TestPki()
{
    FTrusted = MakeCa("Vantrel Test CA");
    FUntrusted = MakeCa("Vantrel Untrusted Test CA");
}

TestPki& TestPki::Shared()
{
    static TestPki pki;
    return pki;
}

TestCertificate TestPki::MakeCa(const std::string& name)
{
    TestCertificate ca;
    ca.Key = newKey();
    ca.Cert = newCertificate(name, ca.Key.get(), nullptr, FSerial++, -Day, 30 * Day);
    X509* x = ca.Cert.get();
    addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(x, x, NID_subject_key_identifier, "hash");
    check(X509_sign(x, ca.Key.get(), EVP_sha256()) > 0, "signing the CA");
    return ca;
}

TestCertificate TestPki::Issue(const Leaf& leaf)
{
    const TestCertificate& issuer = leaf.IssuedBy == Issuer::TrustedCa ? FTrusted : FUntrusted;
    std::string names;
    for (const std::string& dns : leaf.DnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : leaf.IpAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    check(!names.empty(), "a server certificate needs a name");

    TestCertificate result;
    result.Key = newKey();
    const long notBefore = leaf.Expired ? -31 * Day : -Day;
    const long notAfter = leaf.Expired ? -Day : 30 * Day;
    const std::string commonName = leaf.DnsNames.empty() ? leaf.IpAddresses.front() : leaf.DnsNames.front();
    result.Cert = newCertificate(commonName, result.Key.get(), &issuer, FSerial++, notBefore, notAfter);
    X509* x = result.Cert.get();
    addExtension(x, issuer.Cert.get(), NID_subject_alt_name, names);
    addExtension(x, issuer.Cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(x, issuer.Cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(x, issuer.Cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(x, issuer.Cert.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(x, issuer.Key.get(), EVP_sha256()) > 0, "signing a server certificate");
    return result;
}

TestCertificate TestPki::SelfSigned(const std::string& commonName, const std::string& altNames,
                                    const std::string& notBefore, const std::string& notAfter)
{
    static long serial = 1000;
    TestCertificate result;
    result.Key = newKey();
    result.Cert = newCertificate(commonName, result.Key.get(), nullptr, serial++, 0, 0);
    X509* x = result.Cert.get();
    check(ASN1_TIME_set_string(X509_getm_notBefore(x), notBefore.c_str()) == 1, "notBefore");
    check(ASN1_TIME_set_string(X509_getm_notAfter(x), notAfter.c_str()) == 1, "notAfter");
    // As openssl req -x509 makes one: its own CA.
    addExtension(x, x, NID_subject_alt_name, altNames);
    addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, x, NID_subject_key_identifier, "hash");
    check(X509_sign(x, result.Key.get(), EVP_sha256()) > 0, "signing a self-signed certificate");
    return result;
}

std::string TestPki::TrustedCaPem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), FTrusted.Cert.get()) == 1, "writing the CA");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

int RunTestsTrustingTheTestCa(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);

    QTemporaryDir trust;
    if (!trust.isValid() || !QDir(trust.path()).mkdir(QStringLiteral("certs"))) {
        std::fprintf(stderr, "cannot make a folder for the test CA\n");
        return 1;
    }
    QFile ca(trust.filePath(QStringLiteral("ca.pem")));
    const std::string pem = TestPki::Shared().TrustedCaPem();
    const auto size = static_cast<qint64>(pem.size());
    if (!ca.open(QIODevice::WriteOnly) || ca.write(pem.data(), size) != size) {
        std::fprintf(stderr, "cannot write the test CA\n");
        return 1;
    }
    ca.close();
    qputenv("SSL_CERT_FILE", QFile::encodeName(ca.fileName()));
    qputenv("SSL_CERT_DIR", QFile::encodeName(trust.filePath(QStringLiteral("certs"))));
    return RUN_ALL_TESTS();
}
