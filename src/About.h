#pragma once
// TAboutFrm: the About box. It shows the program's icon, its name and
// version, a line about it, its licence and where the project lives (a
// link the desktop's browser opens), and closes itself 45 seconds after it was
// created if the user has not closed it by then. Its OK button ends it at
// once, and Esc presses that button.
//
// The "About" command creates one box per command, owned by the main
// window, shows it modally and frees it, and its timer with it, whatever
// the modal result. The program's entry also creates one that is never
// shown: its timer's Close then only keeps a hidden form hidden.

#include "Forms.h"

class QLabel;
class QPushButton;
class TTimer;

class TAboutFrm : public TForm {
public:
    explicit TAboutFrm(TComponent* AOwner);

    QLabel* Image1; // the program's icon, the HaveMail picture
    QLabel* Label1; // "Vantrel V.1.0"
    QLabel* Label6; // the maker's line
    QLabel* Label2; // "Licensed under the MIT licence"
    QLabel* Label3; // the project's address, a link opened by the desktop
    QPushButton* BitBtn1; // "OK", modal result mrOk; the cancel button (Esc)
    // 45 seconds, counting from the box's creation.
    TTimer* Timer1;

    // Closes the box; on a box shown modally that ends it with mrCancel.
    void Timer1Timer(TObject* Sender);

private:
    void Arrange();
};

// The hidden instance that the program's entry creates; never shown.
extern TAboutFrm* AboutFrm;
