#include "PasswordFixture.h"

#include "SecretBox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>

void SettingsFolderTest::SetUp()
{
    ASSERT_TRUE(FTemp.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder()));
}

QString SettingsFolderTest::folder() const { return FTemp.path() + QStringLiteral("/config"); }

QString SettingsFolderTest::iniPath() const { return folder() + QStringLiteral("/Vantrel.ini"); }

QString SettingsFolderTest::keyPath() const { return folder() + QStringLiteral("/Vantrel.key"); }

QString SettingsFolderTest::sealedForFile(const QString& password) const
{
    std::optional<platform::SecretBox> box = platform::SecretBox::LoadOrCreate(keyPath());
    std::optional<QString> sealed = box ? box->Seal(password) : std::nullopt;
    EXPECT_TRUE(sealed);
    return sealed.value_or(QString());
}

QByteArray bytesUnder(const QString& root)
{
    QByteArray all;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        all += fileBytes(path) + '\n';
    }
    return all;
}
