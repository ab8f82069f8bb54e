// The Setup dialog confirmed while a round of checks is under way.
//
// A check that starts while the dialog is up (the periodic timer, a change
// heard over IDLE, "Check mail now" from the tray menu, which stays usable
// under the dialog) waits on the main stack on top of the dialog's modal
// loop. The loop's exit at OK takes effect only once control is back in
// it, that is once the round has ended: with a server that took the
// connection and never answers, only the check's countdown (TimeOut, 60
// ticks and more for IMAP's steps) would end it, and the new settings would
// wait for it. So OK during a round applies the settings there and then:
// ApplySetup cancels the checks of the accounts whose mailbox changed (their
// fibers leave their waits at the next pass of the loop, closing their
// connections, and report nothing), and the round ends as soon as the
// other accounts' checks have, which go on and are shown.

#include "Main.h"
#include "IniFile.h"
#include "PasswordStore.h"
#include "Setup.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>

bool TVantrel::ApplySetupAtOk(TSetupFrm& dialog, std::exception_ptr& failure)
{
    // Outside a round ShowModal returns at once, and the usual path applies.
    if (!FChecking)
        return false;
    // The dialog leaves the screen at OK, even while the round still runs.
    dialog.Hide();
    try {
        ApplySetup(dialog);
    } catch (...) {
        // Reported once the dialog's ShowModal has returned, as on the
        // usual path; never from inside the button's handler.
        failure = std::current_exception();
    }
    return true;
}

// ---- Where the password is kept: the Setup dialog's choice ----

void TSetupFrm::MakePasswordKeep()
{
    QWidget* form = Widget();
    Label19 = new QLabel(QCoreApplication::translate("TSetupFrm", "Keep the password in:"), form);
    Label19->setObjectName(QStringLiteral("Label19"));
    ComboBox6 = new QComboBox(form);
    ComboBox6->setObjectName(QStringLiteral("ComboBox6"));
    ComboBox6->addItem(QCoreApplication::translate("TSetupFrm", "the desktop keyring"));
    ComboBox6->addItem(QCoreApplication::translate("TSetupFrm", "an encrypted file in the settings folder"));
    Label19->setBuddy(ComboBox6);
    // Plain text: the folder is the user's own path.
    Label20 = new QLabel(form);
    Label20->setObjectName(QStringLiteral("Label20"));
    Label20->setTextFormat(Qt::PlainText);
    Label20->setWordWrap(true);
    QObject::connect(ComboBox6, &QComboBox::currentIndexChanged, form, [this](int) { ShowPasswordKeep(); });
    ShowPasswordKeep();
}

void TSetupFrm::SetPasswordKeep(int Keep, const QString& Folder)
{
    FSettingsFolder = Folder;
    ComboBox6->setCurrentIndex(Keep == static_cast<int>(TPasswordKeep::File) ? 1 : 0);
    ShowPasswordKeep();
}

int TSetupFrm::PasswordKeep() const
{
    return ComboBox6->currentIndex() == 1 ? static_cast<int>(TPasswordKeep::File)
                                          : static_cast<int>(TPasswordKeep::Keyring);
}

void TSetupFrm::ShowPasswordKeep()
{
    // The folder as the user knows it, the home folder as "~".
    QString folder = FSettingsFolder.isEmpty() ? QStringLiteral("~/.config") : FSettingsFolder;
    const QString home = QDir::homePath();
    if (folder.startsWith(home + QLatin1Char('/')))
        folder = QStringLiteral("~") + folder.mid(home.size());
    Label20->setText(ComboBox6->currentIndex() == 1
                         ? QCoreApplication::translate("TSetupFrm", "Kept encrypted in %1/Vantrel.ini.").arg(folder)
                         : QCoreApplication::translate("TSetupFrm",
                                                       "Kept in the desktop keyring; if you dismiss its prompt, in "
                                                       "%1/Vantrel.ini.")
                               .arg(folder));
    Label20->setToolTip(Label20->text());
}

int TSetupFrm::PasswordKeepWidth() const
{
    if (!ComboBox6)
        return 0;
    return Scale(8) + std::max(Scale(103), Label19->sizeHint().width()) + Scale(8) + ComboBox6->sizeHint().width()
           + Scale(4);
}

int TSetupFrm::ArrangePasswordKeep(int top, int width)
{
    // Arranged before it is made (a control's change during the
    // constructor): nothing to place yet.
    if (!ComboBox6)
        return 0;
    const int labelWidth = std::max(Scale(103), Label19->sizeHint().width());
    const int rowHeight = std::max({Scale(24), ComboBox6->sizeHint().height(), Label19->sizeHint().height()});
    Label19->setGeometry(Scale(8), top + (rowHeight - Label19->sizeHint().height()) / 2, labelWidth,
                         Label19->sizeHint().height());
    const int comboLeft = Scale(8) + labelWidth + Scale(8);
    ComboBox6->setGeometry(comboLeft, top, std::max(ComboBox6->sizeHint().width(), Scale(8) + width - comboLeft),
                           rowHeight);
    const int lineTop = top + rowHeight + Scale(2);
    const int lineHeight = std::max(Scale(16), Label20->heightForWidth(width));
    Label20->setGeometry(Scale(8), lineTop, width, lineHeight);
    return rowHeight + Scale(2) + lineHeight + Scale(4);
}

void TVantrel::ShowPasswordKeep(TSetupFrm& dialog, const TIniFile& ini)
{
    dialog.SetPasswordKeep(static_cast<int>(ReadPasswordKeep(ini)), QFileInfo(ini.Path()).absolutePath());
}

void TVantrel::SavePasswordKeep(const TSetupFrm& dialog, TIniFile& ini)
{
    // Before the accounts' save, which reads it: a choice of the keyring
    // asks it again, also after a dismissal. Unchanged, the file is not
    // written for it.
    const auto keep = static_cast<TPasswordKeep>(dialog.PasswordKeep());
    if (keep == ReadPasswordKeep(ini))
        return;
    TIniWrites writes;
    WritePasswordKeep(writes, keep);
    ini.Apply(writes);
}
