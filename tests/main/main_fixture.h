#pragma once
// The main window as the program builds it, with its settings file in a
// folder of the test's own, the tray shell recorded instead of shown, and a
// scripted POP3 server behind the "pop3" service.

#include "Application.h"
#include "Dialogs.h"
#include "Main.h"
#include "QtPrinters.h"
#include "ResolverScripted.h"
#include "ScriptedPop3Server.h"
#include "Setup.h"
#include "TrayShellRecording.h"
#include "Watchdog.h"
#include "WhenReady.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Answers the next message box with its OK button once it is up, and keeps
// what it showed.
class MessageBoxAnswer {
public:
    MessageBoxAnswer()
        : FWait([] { return ActiveMessageBox() != nullptr; },
                [this] {
                    QMessageBox* box = ActiveMessageBox();
                    Caption = box->windowTitle();
                    Text = box->text();
                    Icon = box->icon();
                    Buttons = static_cast<int>(box->buttons().size());
                    ++Shown;
                    box->defaultButton()->click();
                })
    {
    }
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
    int Shown = 0;

private:
    WhenReady FWait;
};

// The Setup dialog on the screen, or nullptr.
inline TSetupFrm* ShownSetup()
{
    for (TForm* form : TForm::Forms())
        if (auto* dialog = dynamic_cast<TSetupFrm*>(form); dialog && dialog->Showing())
            return dialog;
    return nullptr;
}

// A short PCM wave file.
inline QByteArray WaveFile()
{
    const int samples = 800;
    QByteArray data;
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](quint16 v) {
        data.append(char(v & 0xFF));
        data.append(char(v >> 8));
    };
    data.append("RIFF");
    u32(36 + samples * 2);
    data.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    data.append("data");
    u32(samples * 2);
    for (int i = 0; i < samples; ++i)
        u16(static_cast<quint16>((i % 16) < 8 ? 8000 : -8000));
    return data;
}

class MainFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FConfig.isValid());
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        // What each check saw stays with this test too.
        qputenv("XDG_STATE_HOME", FConfig.filePath(QStringLiteral("state")).toUtf8());
        SoundFile = FConfig.filePath(QStringLiteral("chime.wav"));
        QFile wave(SoundFile);
        ASSERT_TRUE(wave.open(QIODevice::WriteOnly));
        wave.write(WaveFile());
        wave.close();

        auto resolver = std::make_unique<platform::ScriptedResolver>();
        resolver->SetService(QStringLiteral("pop3"), Server.Port());
        Resolver = resolver.get();
        // The scripted server speaks whatever its script says.
        resolver->SetService(QStringLiteral("imap"), Server.Port());
        platform::InstallResolver(std::move(resolver));
        auto shell = std::make_unique<platform::TrayShellRecording>();
        Shell = shell.get();
        platform::InstallTrayShell(std::move(shell));
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
    }

    void TearDown() override
    {
        App.reset();
        Vantrel = nullptr;
        platform::InstallTrayShell(nullptr);
        platform::InstallResolver(nullptr);
    }

    void WriteSettings(const QByteArray& setup)
    {
        QFile ini(FConfig.filePath(QStringLiteral("Vantrel.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\r\n" + setup);
    }

    // The "Security" and "Port" lines; a null value leaves its key out.
    static QByteArray SecurityKeys(const char* security, const char* port)
    {
        QByteArray lines;
        if (security)
            lines += QByteArray("Security=") + security + "\r\n";
        if (port)
            lines += QByteArray("Port=") + port + "\r\n";
        return lines;
    }

    void WriteValidSettings(const char* extra = "Play Sound=1\r\n")
    {
        WriteSettings(QByteArray("POP3 Server=127.0.0.1\r\nUser Name=alice\r\nPassword=secret\r\nFile Name=") +
                      SoundFile.toUtf8() + "\r\n" + extra);
    }

    void Start() { Application->CreateForm(Vantrel); }

    // The program ends and starts again with the same settings file.
    void Restart()
    {
        App.reset();
        Vantrel = nullptr;
        App = std::make_unique<TApplication>();
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Vantrel V.1.0 By Kestrovin"));
        Start();
    }

    QString SettingsPath() const { return FConfig.filePath(QStringLiteral("Vantrel.ini")); }

    // Lets the queued start-up messages (the tray refresh, the minimize
    // request) run.
    void RunQueued()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    bool ShowsPicture(const TImage* image) const
    {
        return Vantrel->TrayIcon->Icon()->Image().cacheKey() == image->Icon()->Image().cacheKey();
    }

    Watchdog Dog{std::chrono::seconds(60)};
    QTemporaryDir FConfig;
    QString SoundFile;
    ScriptedPop3Server Server;
    platform::TrayShellRecording* Shell = nullptr;
    platform::ScriptedResolver* Resolver = nullptr;
    std::unique_ptr<TApplication> App;
};
