#pragma once
// Certificates for the TLS tests, made in memory with OpenSSL: two CAs (one
// that the client is told to trust, one that nobody trusts) and server
// certificates issued by either, for the names and times a test asks for.
// P-256 keys and SHA-256 signatures, so that making them costs next to
// nothing.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

struct TestCertificate {
    std::shared_ptr<X509> Cert;
    std::shared_ptr<EVP_PKEY> Key;
};

class TestPki {
public:
    enum class Issuer { TrustedCa, UntrustedCa };

    struct Leaf {
        std::vector<std::string> DnsNames;
        std::vector<std::string> IpAddresses;
        bool Expired = false;  // valid for a month that ended yesterday
        Issuer IssuedBy = Issuer::TrustedCa;
    };

    TestPki();
    // The one set of CAs of the test process.
    static TestPki& Shared();

    TestCertificate Issue(const Leaf& leaf);
    // A certificate that signs itself, as a home server makes its own: for
    // commonName and the subjectAltName entries altNames ("DNS:a,IP:b"),
    // valid between two fixed times ("YYYYMMDDHHMMSSZ").
    static TestCertificate SelfSigned(const std::string& commonName, const std::string& altNames,
                                      const std::string& notBefore, const std::string& notAfter);
    // The trusted CA's certificate as PEM.
    std::string TrustedCaPem() const;

private:
    TestCertificate MakeCa(const std::string& name);

    TestCertificate FTrusted;
    TestCertificate FUntrusted;
    long FSerial = 1;
};

// A test program's main after its own set-up: Google Test and a
// QCoreApplication, the test CA the only one that OpenSSL trusts
// (SSL_CERT_FILE names a file that holds only its certificate, SSL_CERT_DIR
// an empty folder, so that no CA of the machine takes part and every
// rejection is the test's own doing), then every test. Returns main's
// status.
int RunTestsTrustingTheTestCa(int argc, char** argv);
