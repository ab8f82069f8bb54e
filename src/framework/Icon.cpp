#include "Icon.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

TIcon::~TIcon()
{
    ReleaseHandle();
}

void TIcon::Assign(const TIcon* Source)
{
    if (Source == this)
        return;
    SetImage(Source ? Source->FImage : QIcon());
}

void TIcon::LoadFromFile(const QString& FileName)
{
    QImageReader reader(FileName);
    if (!reader.canRead())
        throw Exception(
            QCoreApplication::translate("TIcon", "Cannot open icon file %1").arg(QFileInfo(FileName).fileName()));
    SetImage(QIcon(FileName));
}

void TIcon::SetImage(const QIcon& Image)
{
    ReleaseHandle();
    FImage = Image;
}

platform::HICON TIcon::Handle() const
{
    if (FImage.isNull())
        return 0;
    if (FHandle == 0)
        FHandle = platform::CreateIconHandle(FImage);
    return FHandle;
}

void TIcon::ReleaseHandle()
{
    platform::DestroyIcon(FHandle);
    FHandle = 0;
}
