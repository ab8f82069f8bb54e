#pragma once
// TImage: a holder of a picture that is never drawn by itself; the program
// keeps icons in it and hands them on (to the tray icon, to other images).

#include "Component.h"
#include "Icon.h"

#include <memory>

class TImage : public TComponent {
public:
    explicit TImage(TComponent* AOwner);
    ~TImage() override;

    // The picture's icon object, owned by the image; empty until assigned.
    TIcon* Icon() const { return FIcon.get(); }

private:
    std::unique_ptr<TIcon> FIcon;
};
