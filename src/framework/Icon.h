#pragma once
// TIcon: an icon picture object. It may be empty. Its handle is what the
// platform's services take (the tray shell's record carries it); asking an
// empty icon for its handle yields 0 and raises nothing. A handle lasts until
// the picture changes or the icon is destroyed.

#include "Component.h"
#include "IconHandles.h"

#include <QIcon>
#include <QString>

class TIcon : public TObject {
public:
    TIcon() = default;
    ~TIcon() override;

    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    bool Empty() const { return FImage.isNull(); }
    // Takes a copy of Source's picture; a null Source empties the icon.
    void Assign(const TIcon* Source);
    // Raises Exception when the file holds no picture Qt can read.
    void LoadFromFile(const QString& FileName);

    const QIcon& Image() const { return FImage; }
    void SetImage(const QIcon& Image);

    platform::HICON Handle() const;

private:
    void ReleaseHandle();

    QIcon FImage;
    // Made on the first request; 0 while none was asked for.
    mutable platform::HICON FHandle = 0;
};
