#pragma once
// Message boxes.
//
// A box is modal to the application's main form only (the tray icon's menu
// stays usable) and runs a nested message loop until it is answered, so every
// handler of the program may run while it is up. A box also ends when the
// application terminates. Text is plain (never markup) and Windows line
// breaks ("\r\n") are taken as line breaks.

#include <QMessageBox>
#include <QString>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbOK = 1 }; // only OK is used

// Captioned after its type ("Error" for mtError, with the system's error
// icon; mtCustom takes the application title), the message, and one "OK"
// button that is both the default (Enter) and the escape button (Esc).
// Buttons and HelpCtx are accepted as given; OK is the only button there is.
// Returns mrOk.
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, int Buttons, int HelpCtx);

// The box behind MessageDlg and the default error report: Caption, Icon, Text
// and one "OK" button as above. Returns mrOk.
int ShowMessageBox(const QString& Caption, QMessageBox::Icon Icon, const QString& Text);

// For tests: the innermost box now shown by MessageDlg or ShowMessageBox
// (nullptr when none).
QMessageBox* ActiveMessageBox();
