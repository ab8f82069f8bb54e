// The fiber tests trust the test CA alone, as the TLS tests do (see
// tests/net/tls_main.cpp), and measure every fiber's stack.

#include "CheckFiber.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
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
    TCheckFiber::MeasureStacks(true);
    return RUN_ALL_TESTS();
}
