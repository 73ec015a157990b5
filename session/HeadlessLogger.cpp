#include "session/HeadlessLogger.h"

#include <utility>

#include "publish/MqttPublisher.h"
#include "session/LogTableModel.h"
#include "session/UnsavedAtEnd.h"

HeadlessLogger::HeadlessLogger(LinkOptions options, QString unitText, std::function<void(const QString&)> tell,
                               QObject* parent)
    : QObject(parent), Options(std::move(options)), TellLine(std::move(tell)), Link(std::move(unitText))
{
    connect(&Link, &LinkSession::StatusChanged, this, &HeadlessLogger::ShowStatus);
    connect(&Link, &LinkSession::Message, this, &HeadlessLogger::Tell);
    connect(&Link, &LinkSession::TurnFailed, this, &HeadlessLogger::TurnFailed);
    connect(&Link, &LinkSession::RowsLostChanged, this, &HeadlessLogger::RowsLostChanged);
    FailedTurnsQuiet.setSingleShot(true);
    connect(&FailedTurnsQuiet, &QTimer::timeout, this, &HeadlessLogger::EndFailedTurns);
    // Queued: the session ends only once its disconnect step has returned.
    connect(
        &Link, &LinkSession::ConnectionEnded, this,
        [this] {
            if (Stopping)
                Finish();
        },
        Qt::QueuedConnection);
    Retry.setSingleShot(true);
    connect(&Retry, &QTimer::timeout, this, &HeadlessLogger::TryConnect);
    StopDeadline.setSingleShot(true);
    connect(&StopDeadline, &QTimer::timeout, this, &HeadlessLogger::Finish);
}

QString HeadlessLogger::StartPublishing(const MqttSettings& settings, const QString& workingDirectory)
{
    QString error;
    Publishing = SessionMqtt::Start(Link, settings, Options.PortName, workingDirectory, error);
    if (!Publishing)
        return error;
    connect(&Publishing->Publisher(), &MqttPublisher::ConnectionChanged, this, &HeadlessLogger::Tell);
    Tell(QStringLiteral("publishing to %1 as machine \"%2\"").arg(settings.BrokerUrl, Publishing->MachineId()));
    return {};
}

void HeadlessLogger::Start()
{
    Tell(QStringLiteral("logging %1 to %2")
             .arg(Options.PortName,
                  Options.Logging ? QStringLiteral("\"%1\"").arg(Options.OutputDirectory)
                                  : QStringLiteral("no file (logging off)")));
    TryConnect();
}

void HeadlessLogger::TryConnect()
{
    if (Stopping)
        return;
    const LinkSession::ConnectResult result = Link.Connect(Options);
    switch (result.Outcome) {
    case LinkSession::ConnectOutcome::Connected:
        LastConnectProblem.clear();
        return;
    case LinkSession::ConnectOutcome::PortNotOpened:
        // The device may not be plugged in yet: it is waited for, and said so once per reason.
        if (result.Message != std::exchange(LastConnectProblem, result.Message))
            Tell(result.Message + QStringLiteral(" - waiting for the device"));
        Retry.start(RetryInterval);
        return;
    case LinkSession::ConnectOutcome::OutputDirectoryUnusable:
        Tell(result.Message + QStringLiteral(" (\"%1\")").arg(Options.OutputDirectory));
        Done = true;
        Q_EMIT Finished(1);
        return;
    case LinkSession::ConnectOutcome::PortNameUnusable:
        // The options are wrong, no device is missing: waiting would not help.
        Tell(result.Message);
        Done = true;
        Q_EMIT Finished(2);
        return;
    }
}

void HeadlessLogger::ShowStatus(const QString& text)
{
    const bool linkStatus = text == Link.StatusText();
    // A failed turn shows in the status until the next good record: a stream of such records would
    // give two lines a record. Their condition tells them instead, and a key not sent its message.
    if (!linkStatus && Link.ShowsTurnError())
        return;
    // The count of lost rows changes with every record: their condition tells it.
    const QString line = linkStatus ? Link.StatusText(LinkSession::LostRows::LeftOut) : text;
    // A port that cannot be opened is retried every second: its status is told once.
    if (line != std::exchange(LastStatus, line))
        Tell(line);
}

void HeadlessLogger::TurnFailed(const QString& what)
{
    LastTurnFailure = what;
    switch (FailedTurns.Occurred(RecurringCondition::Clock::now(), ConditionInterval)) {
    case RecurringCondition::Line::Started:
        Tell(QStringLiteral("a record could not be handled: ") + what);
        break;
    case RecurringCondition::Line::GoingOn:
        Tell(QStringLiteral("records that cannot be handled go on: %1 so far (the last: %2)")
                 .arg(FailedTurns.Count())
                 .arg(what));
        break;
    case RecurringCondition::Line::None:
        break;
    }
    FailedTurnsQuiet.start(ConditionInterval);
}

void HeadlessLogger::EndFailedTurns()
{
    FailedTurnsQuiet.stop();
    if (FailedTurns.End())
        Tell(QStringLiteral("records that could not be handled: %1 in all (the last: %2)")
                 .arg(FailedTurns.Count())
                 .arg(LastTurnFailure));
}

void HeadlessLogger::RowsLostChanged(size_t lost)
{
    if (lost == 0) {
        EndRowsLost();
        return;
    }
    // The start is told by the session's message.
    if (LostRows.Occurred(RecurringCondition::Clock::now(), ConditionInterval) ==
        RecurringCondition::Line::GoingOn)
        Tell(QStringLiteral("log rows lost while the log table is full: %1 so far").arg(lost));
}

void HeadlessLogger::EndRowsLost()
{
    if (LostRows.End())
        Tell(QStringLiteral("log rows lost while the log table was full: %1 in all").arg(LostRows.Count()));
}

void HeadlessLogger::Stop()
{
    if (Stopping || Done)
        return;
    Stopping = true;
    Retry.stop();
    if (!Link.Connected()) {
        Finish();
        return;
    }
    Link.Disconnect();
    StopDeadline.start(StopWait);
}

void HeadlessLogger::Finish()
{
    if (Done)
        return;
    Done = true;
    StopDeadline.stop();
    // A disconnect step that did not come in time leaves the port open: it is let go of here.
    Link.Terminate();
    Link.ReleaseConnection();
    int status = 0;
    if ((!Link.LogRows().Rows().empty() || Link.HeldFills() > 0) && !Link.SaveLogToCsv()) {
        for (const QString& line : UnsavedAtEndLines(Link.LogRows().Rows().size(), Link.HeldFills(), Link.SaveProblem()))
            Tell(line);
        status = 1;
    }
    EndFailedTurns();
    EndRowsLost();
    Link.FinishLogWrites();
    Tell(QStringLiteral("stopped"));
    Q_EMIT Finished(status);
}

void HeadlessLogger::Tell(const QString& text)
{
    // One line per event, as a journal reads them.
    TellLine(text.simplified());
}
