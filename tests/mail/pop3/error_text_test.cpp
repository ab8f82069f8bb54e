// WinsockErrorText reads the "wserr32.dll" string library beside the program
// at every call; this test runs from a folder of its own so that the library
// it writes there is seen by no other test.

#include "mailbase.h"
#include "StringLibrary.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class ErrorText : public testing::Test {
protected:
    void SetUp() override { QFile::remove(Path()); }
    void TearDown() override { QFile::remove(Path()); }

    static QString Path() { return platform::ProgramFolder() + QStringLiteral("/wserr32.dll"); }

    static void Write(const QByteArray& content)
    {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
};

} // namespace

TEST_F(ErrorText, ZeroIsEmpty)
{
    EXPECT_EQ(WinsockErrorText(0), QString());
    Write("0=never\n");
    EXPECT_EQ(WinsockErrorText(0), QString());
}

TEST_F(ErrorText, WithoutTheLibraryTheNumberIsShown)
{
    EXPECT_EQ(WinsockErrorText(10061), QStringLiteral("Winsock Error No. 10061"));
    EXPECT_EQ(WinsockErrorText(65535), QStringLiteral("Winsock Error No. 65535"));
}

TEST_F(ErrorText, TheLibraryIsReadAtEveryCall)
{
    Write("# Windows Sockets error texts\n"
          "10061=Connection refused\n"
          "10054 = Connection reset by peer\r\n"
          "10061=a second text for the same number\n"
          "11001=H\xc3\xb4te inconnu\n");
    EXPECT_EQ(WinsockErrorText(10061), QStringLiteral("Connection refused"));
    EXPECT_EQ(WinsockErrorText(10054), QStringLiteral(" Connection reset by peer"));
    EXPECT_EQ(WinsockErrorText(11001), QStringLiteral("H\u00f4te inconnu"));
    // A number the library has no text for.
    EXPECT_EQ(WinsockErrorText(10060), QStringLiteral("Winsock Error No. 10060"));

    Write("10061=Refused, as changed\n");
    EXPECT_EQ(WinsockErrorText(10061), QStringLiteral("Refused, as changed"));
    QFile::remove(Path());
    EXPECT_EQ(WinsockErrorText(10061), QStringLiteral("Winsock Error No. 10061"));
}

TEST_F(ErrorText, ATextHoldsAtMost254Characters)
{
    // Multi-byte characters count as one each, and none is split.
    QString text = QString(300, QChar(0x00e9));
    text.insert(253, QString::fromUcs4(U"\U0001F4EC"));
    Write("10050=" + text.toUtf8() + "\n");
    QString got = WinsockErrorText(10050);
    EXPECT_EQ(got.toUcs4().size(), 254);
    EXPECT_EQ(got, text.left(255));
}
