/*
 * Gives each image an icon object of its own.
 */
#include "ExtCtrls.h"

TImage::TImage(TComponent* AOwner) : TComponent(AOwner), FIcon(std::make_unique<TIcon>())
{
}

TImage::~TImage() = default;
