#pragma once
// TSetupFrm: the Setup dialog, where the user edits the settings: the POP3
// server, user name and password, how the connection is secured and its
// port, the minutes between checks, whether and which wave file is played
// when mail waits and whether only for new mail, and whether new mail shows
// a desktop notification, and the protocol.
//
// The dialog only holds values. The main window's Configure1Click fills it,
// shows it modally and, when it is confirmed, applies and saves what it
// holds. Two things act at once: the browse button picks a wave file into
// Edit4, and the play button plays Edit4's file through the main window's
// player, which switches the running program's sound on with that file
// whether the dialog is then confirmed or not.
//
// Layout: every control sits where the design puts it (pixels at 120 pixels
// per inch, scaled to the screen) and grows where the desktop's font needs
// more room, so that no caption is clipped; controls to the right of or
// below a grown one move along, and the dialog grows with them. Every
// control carries its name as its Qt object name.

#include "Forms.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

class TSetupFrm : public TForm {
public:
    explicit TSetupFrm(TComponent* AOwner);

    // The captions.
    QLabel* Label1; // "POP3 Server:" or "IMAP Server:", by the protocol
    QLabel* Label2; // "User Name:"
    QLabel* Label3; // "Password:"
    QLabel* Label4; // "Check mail every"
    QLabel* Label5; // "minute(s)"
    QLabel* Label6; // "Security:"
    QLabel* Label7; // "Port:"
    QLabel* Label8; // "Play the sound:"
    QLabel* Label9; // "Protocol:"
    QLineEdit* Edit1; // POP3 server
    QLineEdit* Edit2; // user name
    QLineEdit* Edit3; // password, every character shown as "*"
    // "None", "STARTTLS", "SSL/TLS": the index is the TSecurity value.
    QComboBox* ComboBox1;
    // The port: up to five digits, nothing else; empty for the default,
    // which its placeholder text shows.
    QLineEdit* Edit5;
    // "POP3", "IMAP": the index is the TMailProtocol value.
    QComboBox* ComboBox3;
    // Minutes between checks, always within 1 to 60. It takes any digits
    // while the user types, clamps its text when it loses the focus, and
    // reads an empty text or a lone "-" as 1.
    QSpinBox* SpinEdit1;
    QPushButton* BitBtn1; // "OK": the default button (Enter), modal result mrOk
    QPushButton* BitBtn2; // "Cancel": the cancel button (Esc), modal result mrCancel
    QGroupBox* GroupBox1;
    QCheckBox* CheckBox1; // "Sound enabled"
    QLineEdit* Edit4;     // the wave file
    QToolButton* SpeedButton1; // browse
    QToolButton* SpeedButton2; // play
    // Below the sound: "Show a notification when new mail arrives", and
    // when the sound plays: "Whenever mail is waiting" (index alWaiting)
    // or "Only when new mail arrives" (alNew).
    QCheckBox* CheckBox2;
    QComboBox* ComboBox2;
    // The file dialog of the browse button, kept while this dialog lives,
    // so that it offers its last choice again. Qt's own dialog rather than
    // the desktop's: a portal's dialog refuses the name of a file that does
    // not exist yet. It is made on the first browse (nullptr until then):
    // Qt's file dialog writes its history (the last folder) to Qt's own
    // settings file when it goes, and a run that never browses leaves none.
    QFileDialog* OpenSound = nullptr;

    // Browses for a wave file: a chosen file's full path goes into Edit4;
    // a cancelled choice leaves Edit4 as it was.
    void SpeedButton1Click(TObject* Sender);
    // Plays Edit4's file through the main window's Sound, switching its
    // play-sound flag on and its file name to Edit4's first; every failure
    // is dropped without a word.
    void SpeedButton2Click(TObject* Sender);
    // A change of ComboBox1 or ComboBox3 moves Edit5 to the standard port
    // of the new choice (110 or 995 for POP3, 143 or 993 for IMAP, the
    // second for SSL/TLS) when it is empty or holds another of these; any
    // other port stays. The placeholder text follows the choice.
    void ComboBox1Change(int Index);
    // A change of ComboBox3 also gives the server field the protocol's
    // caption.
    void ComboBox3Change(int Index);

    // Brings the dialog, shown already, in front of the other windows and
    // gives it the keyboard focus.
    void BringToFront();

private:
    void Arrange();
};

// The hidden instance that the program's entry creates; never shown.
extern TSetupFrm* SetupFrm;
