#include "Dialogs.h"

#include "Application.h"
#include "Forms.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::vector<QMessageBox*>& openBoxes()
{
    // Innermost box last, as boxes opened from a nested loop are appended.
    static std::vector<QMessageBox*> boxes;
    return boxes;
}

} // namespace

int ShowMessageBox(const QString& Caption, QMessageBox::Icon Icon, const QString& Text)
{
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(Caption);
    box->setIcon(Icon);
    // Messages carry server replies and file names: never let Qt read them
    // as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString(Text).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // Our own "OK" rather than the standard button, whose text a platform
    // theme may change.
    QPushButton* ok = box->addButton(QCoreApplication::translate("Dialogs", "OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    MakeModalToMainForm(box.get());

    QEventLoop loop;
    QObject::connect(box.get(), &QMessageBox::finished, &loop, [&loop] { loop.exit(); });
    auto& boxes = openBoxes();
    boxes.push_back(box.get());
    box->show();
    if (Application)
        Application->RunModalLoop(loop);
    else
        loop.exec();
    boxes.erase(std::find(boxes.begin(), boxes.end(), box.get()));
    return mrOk;
}

// The last two parameters are unnamed because their values have no effect.
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, int, int)
{
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (DlgType) {
    case mtWarning:
        caption = QCoreApplication::translate("Dialogs", "Warning");
        icon = QMessageBox::Warning;
        break;
    case mtError:
        caption = QCoreApplication::translate("Dialogs", "Error");
        icon = QMessageBox::Critical;
        break;
    case mtInformation:
        caption = QCoreApplication::translate("Dialogs", "Information");
        icon = QMessageBox::Information;
        break;
    case mtConfirmation:
        caption = QCoreApplication::translate("Dialogs", "Confirm");
        icon = QMessageBox::Question;
        break;
    case mtCustom:
        // Without an application object there is no title to take, and the caption stays empty.
        caption = Application ? Application->Title() : QString();
        break;
    }
    return ShowMessageBox(caption, icon, Msg);
}

QMessageBox* ActiveMessageBox()
{
    const auto& boxes = openBoxes();
    return boxes.empty() ? nullptr : boxes.back();
}
