/*
 * Maintains the ownership tree: a component joins its owner's list when constructed and leaves it
 * when destroyed, so deleting it directly or through its owner frees it once.
 */
#include "Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner) {
        FDesigning = FOwner->FDesigning;
        FOwner->InsertComponent(this);
    }
}

TComponent::~TComponent()
{
    // Each owned component removes itself from the list as it goes.
    while (!FComponents.empty())
        delete FComponents.back();
    // The derived parts are already gone here; RemoveComponent merely compares the address.
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::SetDesigning(bool value)
{
    FDesigning = value;
    for (TComponent* c : FComponents)
        c->SetDesigning(value);
}

void TComponent::InsertComponent(TComponent* c)
{
    FComponents.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end())
        FComponents.erase(it);
}
