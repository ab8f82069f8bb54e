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

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void putFile(const QString& path, const QByteArray& content, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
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
