#pragma once
// A mail program for the tests: a shell script that records each of its
// runs (its arguments, its working folder and where its descriptors lead)
// in a file of its own, in a folder with a blank in its name so that a
// command line must quote it.

#include <QString>
#include <QStringList>

#include <optional>

class OpenMailRecorder {
public:
    explicit OpenMailRecorder(const QString& parent);

    // The script's full path.
    QString Program() const { return FProgram; }
    // Writes the script to another path (to make a missing program appear).
    void InstallAt(const QString& path) const;

    struct Run {
        QStringList Arguments;
        QString Folder;
        // "N -> target" for each descriptor the program had open.
        QStringList Descriptors;
    };
    // The next run not yet taken, waiting for it (pumping the event loop)
    // under a generous deadline; nothing when none comes.
    std::optional<Run> NextRun();
    bool HasMoreRuns() const;

private:
    QStringList RunFiles() const;

    QString FFolder;
    QString FProgram;
    QStringList FTaken;
};
