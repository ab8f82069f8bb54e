// The Setup dialog's program-wide rows for the desktop's conventions: the
// mail program and starting at login (see Setup.h).

#include "Setup.h"

#include "Autostart.h"
#include "DesktopEntries.h"
#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace {

// The installed desktop file's id: the autostart entry takes its name, so
// that the session and the desktop's settings see it as this program's.
const QString DesktopFileId = QStringLiteral("org.example.vantrel.desktop");
// The entry's Name and Icon, as the installed desktop file has them.
const QString EntryName = QStringLiteral("Vantrel");
const QString EntryIcon = QStringLiteral("vantrel");

const QString MailtoType = QStringLiteral("x-scheme-handler/mailto");

// The choice's first entry: the desktop's mail program by the name its
// entry gives, the one an empty "Mail Program" starts.
QString DefaultMailText()
{
    const std::optional<platform::TDesktopEntry> entry = platform::DefaultApplicationFor(MailtoType);
    if (!entry)
        return QCoreApplication::translate("TSetupFrm", "Desktop default (none found)");
    const QString name = entry->Name.isEmpty() ? QFileInfo(entry->FilePath).completeBaseName() : entry->Name;
    return QCoreApplication::translate("TSetupFrm", "Desktop default (%1)").arg(name);
}

} // namespace

void TSetupFrm::CreateDesktopControls()
{
    QWidget* form = Widget();
    LabelMailProgram = new QLabel(QCoreApplication::translate("TSetupFrm", "Mail program:"), form);
    LabelMailProgram->setObjectName(QStringLiteral("LabelMailProgram"));
    ComboMailProgram = new QComboBox(form);
    ComboMailProgram->setObjectName(QStringLiteral("ComboMailProgram"));
    ComboMailProgram->setEditable(true);
    // A typed command is a value, never a new entry of the list, and no
    // entry completes what is typed.
    ComboMailProgram->setInsertPolicy(QComboBox::NoInsert);
    ComboMailProgram->setCompleter(nullptr);
    // As wide as the row gives it: a long command scrolls in the field
    // instead of widening the dialog.
    ComboMailProgram->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboMailProgram->setMinimumContentsLength(12);
    ComboMailProgram->addItem(DefaultMailText());
    ComboMailProgram->setToolTip(QCoreApplication::translate(
        "TSetupFrm", "What \"Open mail\" and a click on the tray icon open: the desktop's mail program, "
                     "or a command or web address you type"));
    LabelMailProgram->setBuddy(ComboMailProgram);
    QObject::connect(ComboMailProgram, &QComboBox::currentIndexChanged, form,
                     [this] { ComboMailProgram->lineEdit()->setCursorPosition(0); });
    CheckStartAtLogin = new QCheckBox(QCoreApplication::translate("TSetupFrm", "Start at login"), form);
    CheckStartAtLogin->setObjectName(QStringLiteral("CheckStartAtLogin"));

    // After when the sound plays, before the account row.
    QWidget* next = ComboBox2->nextInFocusChain();
    QWidget::setTabOrder(ComboBox2, ComboMailProgram);
    QWidget::setTabOrder(ComboMailProgram, CheckStartAtLogin);
    if (next && next != ComboMailProgram)
        QWidget::setTabOrder(CheckStartAtLogin, next);
}

void TSetupFrm::LoadDesktopSettings(const QString& MailProgram)
{
    FMailProgramLoaded = MailProgram.trimmed();
    ComboMailProgram->clear();
    ComboMailProgram->addItem(DefaultMailText());
    if (!FMailProgramLoaded.isEmpty()) {
        // The command as a second entry, so that the user can go back to
        // it after trying the default.
        ComboMailProgram->addItem(FMailProgramLoaded);
        ComboMailProgram->setCurrentIndex(1);
    } else {
        ComboMailProgram->setCurrentIndex(0);
    }
    // A text longer than the field shows from its start.
    ComboMailProgram->lineEdit()->setCursorPosition(0);
    FStartAtLoginLoaded = platform::AutostartEnabled(DesktopFileId);
    CheckStartAtLogin->setChecked(FStartAtLoginLoaded);
}

QString TSetupFrm::MailProgramValue() const
{
    const QString text = ComboMailProgram->currentText();
    if (text == ComboMailProgram->itemText(0))
        return QString();
    return text.trimmed();
}

std::optional<QString> TSetupFrm::MailProgramChange() const
{
    const QString value = MailProgramValue();
    if (value == FMailProgramLoaded)
        return std::nullopt;
    return value;
}

void TSetupFrm::ApplyStartAtLogin()
{
    const bool on = CheckStartAtLogin->isChecked();
    if (on == FStartAtLoginLoaded)
        return;
    // The program as it runs now, by its absolute path: the installed one
    // for an installed copy; by its name on PATH where the system does not
    // tell the path.
    QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty())
        program = QStringLiteral("vantrel");
    const QString failure =
        on ? platform::WriteAutostart(DesktopFileId, platform::AutostartEntry(EntryName, {program}, EntryIcon))
           : platform::RemoveAutostart(DesktopFileId);
    if (failure.isEmpty()) {
        FStartAtLoginLoaded = on;
        return;
    }
    const QString path = platform::AutostartPath(DesktopFileId);
    const QString text =
        on ? QCoreApplication::translate("TSetupFrm", "Vantrel could not be set to start at login: %1 could not be "
                                                      "written (%2). Your other settings were saved.")
                 .arg(path, failure)
           : QCoreApplication::translate("TSetupFrm", "Vantrel could not be kept from starting at login: %1 could not "
                                                      "be removed (%2). Your other settings were saved.")
                 .arg(path, failure);
    try {
        MessageDlg(text, mtError, mbOK, 0);
    } catch (...) {
        // Raises nothing: the box is all there is to tell.
    }
}

int TSetupFrm::ArrangeDesktop(int designTop, int rowShift, int& rightEdge)
{
    // Arrange may run while the constructor has not made them yet.
    if (!LabelMailProgram)
        return 0;
    auto growth = [this](QWidget* w, int designWidth, int designHeight) {
        const QSize hint = w->sizeHint();
        return QSize(std::max(0, hint.width() - Scale(designWidth)), std::max(0, hint.height() - Scale(designHeight)));
    };
    // "Mail program:" [choice], as the row of when the sound plays: the
    // label 103 wide at 8, the choice 241 wide at 120; then the box a row
    // of 24 below, and the dialog's margin of 8.
    // The choice lines up with the one of when the sound plays, and is as
    // wide as the desktop's default needs, so that its name shows whole.
    const QSize labelGrow = growth(LabelMailProgram, 103, 16);
    const QSize choiceGrow = growth(ComboMailProgram, 241, 24);
    const int top = Scale(designTop) + rowShift;
    const int choiceHeight = Scale(24) + choiceGrow.height();
    LabelMailProgram->setGeometry(Scale(8), top + (choiceHeight - Scale(16) - labelGrow.height()) / 2,
                                  Scale(103) + labelGrow.width(), Scale(16) + labelGrow.height());
    const int left = std::max(Scale(120) + labelGrow.width(), ComboBox2->x());
    QStyleOptionComboBox option;
    option.initFrom(ComboMailProgram);
    option.editable = true;
    const QFontMetrics fm(ComboMailProgram->font());
    const int needed = ComboMailProgram->style()
                           ->sizeFromContents(QStyle::CT_ComboBox, &option,
                                              QSize(fm.horizontalAdvance(ComboMailProgram->itemText(0)) + fm.averageCharWidth(),
                                                    fm.height()),
                                              ComboMailProgram)
                           .width();
    const int width = std::max({Scale(241), ComboBox2->geometry().right() + 1 - left, std::min(needed, Scale(480))});
    ComboMailProgram->setGeometry(left, top, width, choiceHeight);
    const int rowHeight = std::max(choiceHeight, Scale(16) + labelGrow.height());
    const QSize boxGrow = growth(CheckStartAtLogin, 353, 17);
    const int boxTop = top + rowHeight + Scale(8);
    CheckStartAtLogin->setGeometry(Scale(8), boxTop, Scale(353) + boxGrow.width(), Scale(17) + boxGrow.height());
    rightEdge = std::max(ComboMailProgram->geometry().right(), CheckStartAtLogin->geometry().right()) + 1;
    return boxTop + Scale(17) + boxGrow.height() + Scale(7) - top;
}
