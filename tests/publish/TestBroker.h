#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

// A mosquitto of the test's own on a free port of 127.0.0.1, nothing beyond the loopback. It can be
// stopped and started again on the same port; with Persistent, it keeps its sessions (and the
// messages queued for them) over that restart, as a broker in the field does. Listener lines
// (TLS files, a password file) go into its configuration as they are given.
class TestBroker
{
public:
    explicit TestBroker(bool persistent = false, QByteArray listenerLines = {})
        : Persistent(persistent), Listener(std::move(listenerLines)), Port(Loopback::FreePort())
    {
    }
    ~TestBroker() { Stop(); }

    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(Port); }
    int PortNumber() const { return Port; }
    // Before Start: the listener lines (to name files made in FilePath).
    void SetListener(QByteArray lines) { Listener = std::move(lines); }
    // A directory of the broker's own, for files its configuration names.
    QString FilePath(const QString& name) const { return Dir.filePath(name); }

    // Starts mosquitto and waits until its port takes connections; false when it does not.
    bool Start()
    {
        if (!Dir.isValid())
            return false;
        QFile conf(Dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "listener " + QByteArray::number(Port) + " 127.0.0.1\n" + Listener + "\nlog_type error\n";
        if (!Listener.contains("allow_anonymous"))
            text += "allow_anonymous true\n";
        // A subscriber that reads slower than the publishers send gets everything all the same: by
        // default the broker keeps at most 1000 messages waiting for a client and drops the rest.
        if (!Listener.contains("max_queued_messages"))
            text += "max_queued_messages 0\n";
        // Started as root, mosquitto would become the user "mosquitto", who cannot write here.
        if (geteuid() == 0)
            text += "user root\n";
        if (Persistent)
            text += "persistence true\npersistence_location " + Dir.path().toUtf8() + "/\n";
        else
            text += "persistence false\n";
        conf.write(text);
        conf.close();
        Process = std::make_unique<ChildProcess>(QStringLiteral("mosquitto"), QStringList{"-c", conf.fileName()});
        if (!Process->Started())
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (Accepts())
                return true;
            if (!Process->Running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Ends mosquitto as a service stop does (SIGTERM), so a persistent one saves its sessions.
    void Stop()
    {
        if (!Process)
            return;
        Process->Terminate();
        if (!Process->Wait(10000))
            Process->Kill();
        Process.reset();
    }

private:
    bool Accepts() const { return Loopback::Accepts(Port); }

    const bool Persistent;
    QByteArray Listener;
    const int Port;
    QTemporaryDir Dir;
    std::unique_ptr<ChildProcess> Process;
};
