#pragma once

// Helpers shared by the window tests: a temporary working directory (the settings file lives
// there), the operator's messages caught instead of shown, and whole-file reads and writes.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "AskUnsavedRows.h"
#include "SelectDirectory.h"
#include "SelectSaveFile.h"
#include "ShowMessage.h"

// Makes a fresh temporary directory the working directory and catches every message while it lives;
// a directory or file chooser or a question that a test did not expect ends the test program.
class TestWorkspace
{
public:
    TestWorkspace() : Previous(QDir::currentPath())
    {
        QVERIFY2(Directory.isValid(), "no temporary directory");
        QDir::setCurrent(Directory.path());
        SetMessageHandler([this](const QString& text) { Messages.append(text); });
        SetSelectDirectoryHandler([](const QString&) {
            qFatal("unexpected directory chooser");
            return QString();
        });
        SetAskUnsavedRowsHandler([](const QString&) {
            qFatal("unexpected question about unsaved rows");
            return UnsavedRowsChoice::Cancel;
        });
        SetSelectSaveFileHandler([](const QString&, const QString&) {
            qFatal("unexpected file chooser");
            return QString();
        });
    }

    ~TestWorkspace()
    {
        // Messages queued to be shown once the event loop runs belong to this test, not the next.
        QCoreApplication::sendPostedEvents();
        SetMessageHandler({});
        SetSelectDirectoryHandler({});
        SetAskUnsavedRowsHandler({});
        SetSelectSaveFileHandler({});
        QDir::setCurrent(Previous);
    }

    QString Path() const { return Directory.path(); }
    QString FilePath(const QString& name) const { return Directory.filePath(name); }

    QStringList Messages;

private:
    QString Previous;
    QTemporaryDir Directory;
};

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + ">";
    return file.readAll();
}

inline bool WriteFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};
