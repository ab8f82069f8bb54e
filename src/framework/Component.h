#pragma once
// TComponent: the base of every component. A component has an owner that
// destroys it with itself, a name, and the design-mode state that a form
// designer would set. Owned components are destroyed in the reverse order of
// their creation, before the owner's own members go.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler that receives the object that fired it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }

    QString Name;

    // True while a form designer hosts the component. The running program
    // never sets it; a component created by a designing owner is designing
    // too.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool value);

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    bool FDesigning = false;
};
