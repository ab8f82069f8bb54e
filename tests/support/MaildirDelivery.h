#pragma once
// One more message in a Maildir's new/, as a delivery agent leaves it: a
// unique name, owned by the Maildir's owner (a server that dropped its
// privileges must be able to move it into cur/).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// The message's path, or an empty text when it could not be made.
inline QString DeliverInto(const QString& maildir)
{
    static int delivered = 0;
    struct stat owner;
    if (::stat(QFile::encodeName(maildir).constData(), &owner) != 0)
        return {};
    ++delivered;
    const QString name = QStringLiteral("%1/new/%2.M%3P%4.vantrel-test-delivery")
                             .arg(maildir)
                             .arg(1800000000 + delivered)
                             .arg(delivered)
                             .arg(::getpid());
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("From: Later <later@example.test>\nSubject: Delivered " + QByteArray::number(delivered)
               + "\n\nOne more.\n");
    file.close();
    if (::chown(QFile::encodeName(name).constData(), owner.st_uid, owner.st_gid) != 0)
        return {};
    return name;
}
