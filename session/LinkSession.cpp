#include "session/LinkSession.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QDateTime>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSerialPort>

#include "link/BlockSerial.h"
#include "link/PortNameCheck.h"
#include "model/MachineProtocol.h"
#include "persistence/FileStamp.h"
#include "persistence/OutputDirectory.h"

LinkSession::LinkSession(QString unitText, Seams seams, QObject* parent)
    : QObject(parent), Unit(std::move(unitText)), BatchInterval(seams.BatchInterval),
      RowTime(seams.RowTime ? seams.RowTime : [this] { return Clock.Now(); }),
      Port(seams.Ports, seams.ReconnectInterval),
      Log(Unit, seams, [this] { return IsConnected && Options.Logging; })
{
    FillClock.start();
    BatchTimer.setSingleShot(true);
    connect(&BatchTimer, &QTimer::timeout, this, &LinkSession::BatchDue);
    connect(&Port, &SessionPort::LineReady, this, &LinkSession::LinesArrived);
    connect(&Port, &SessionPort::DeviceLost, this, &LinkSession::DeviceLost);
    connect(&Port, &SessionPort::ReconnectDue, this, &LinkSession::TryReconnect);
    connect(&Log, &SessionLog::StatusChanged, this, &LinkSession::ShowLinkStatus);
    connect(&Log, &SessionLog::Message, this, &LinkSession::Message);
    connect(&Log, &SessionLog::RowsLostChanged, this, &LinkSession::RowsLostChanged);
    connect(&Log, &SessionLog::RetryDue, this, &LinkSession::RetrySave);
}

LinkSession::~LinkSession()
{
    Terminate();
}

// ---- Connection ---------------------------------------------------------------------------------

LinkSession::ConnectResult LinkSession::Connect(const LinkOptions& options)
{
    // The previous connection's disconnect step has not run yet: its port is still open.
    if (IsConnected)
        return {ConnectOutcome::PortNotOpened, QStringLiteral("The previous connection is still being closed.")};
    if (options.Logging) {
        const OutputDirectory::Status status = OutputDirectory::Check(options.OutputDirectory);
        if (status != OutputDirectory::Status::Ok)
            return {ConnectOutcome::OutputDirectoryUnusable, OutputDirectory::Message(status)};
    }
    // A name that cannot lead to a port is refused before anything is opened: an empty one would
    // open the working directory and answer with a system error about a directory.
    if (const PortNameCheck::Status port = PortNameCheck::Check(options.PortName);
        port != PortNameCheck::Status::Ok)
        return {ConnectOutcome::PortNameUnusable, PortNameCheck::Message(port, options.PortName)};
    Options = options;
    ConnectionStarted();
    // A port object left by an earlier (failed) connect goes first.
    ReleasePort();
    if (!Port.Open(Options.PortName)) {
        // A device that cannot be opened is a failed connect, not a silent one.
        const QString reason = Port.OpenFailure();
        IsConnected = false;
        ShowStatus(QStringLiteral("Status : CONNECTION ERROR"));
        return {ConnectOutcome::PortNotOpened,
                QStringLiteral("ESerialPortError error raised, with message : ") + reason};
    }
    IsConnected = true;
    KeyStates = {true, true, true};
    ShowLinkStatus();
    Log.FileOpened(Options, QDateTime::currentDateTime().toString(FileStampFormat));
    ThreadStatus = thReading;
    WriteQueued = false;
    LastBatch = {};
    // Lines that arrived between opening the port and now are read once this thread's events run.
    if (Serial()->HasLine())
        QMetaObject::invokeMethod(this, &LinkSession::LinesArrived, Qt::QueuedConnection);
    return {};
}

void LinkSession::ReleasePort()
{
    BatchTimer.stop();
    Log.StopRetrying(); // rows still held wait for the next save the operator or the end asks for
    Port.Release();
}

void LinkSession::Disconnect()
{
    // Once per connection: a second request would run the step again, and one that comes after the
    // next connect would end that one.
    if (!IsConnected || !Reading())
        return;
    ThreadStatus = thDisconnecting;
    Port.StopLooking();
    BatchTimer.stop();
    // Queued, as the operator's other actions of this pass (a key press) are: they find the link
    // disconnecting and do nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (ThreadStatus != thDisconnecting)
                return;
            ThreadStatus = thIdle;
            Guarded([this] { DisconnectStep(); });
        },
        Qt::QueuedConnection);
}

void LinkSession::SetFillBatch(const QString& batch)
{
    Options.Batch = batch;
    Log.Fills().SetBatch(batch);
}

void LinkSession::SetFillTolerance(std::optional<FillTolerance> tolerance)
{
    Options.Tolerance = tolerance;
    Log.Fills().SetTolerance(tolerance);
}

void LinkSession::Terminate()
{
    ThreadStatus = thTerminate;
    BatchTimer.stop();
    Port.StopLooking();
}

void LinkSession::ReleaseConnection()
{
    ReleasePort();
    IsConnected = false;
}

void LinkSession::PressKey(uint8_t key)
{
    if (!IsConnected || !Reading())
        return;
    PendingCommand = key;
    QueueWrite();
}

void LinkSession::QueueWrite()
{
    ThreadStatus = thWriting;
    if (std::exchange(WriteQueued, true))
        return; // the write turn on its way sends the newest key
    QMetaObject::invokeMethod(this, &LinkSession::WriteTurn, Qt::QueuedConnection);
}

void LinkSession::WriteTurn()
{
    WriteQueued = false;
    // A key press still waiting when Disconnect was clicked is not sent, nor one sent already
    // before a line that came first.
    if (ThreadStatus != thWriting)
        return;
    ThreadStatus = thReading;
    Guarded([this] { SendCommand(); });
}

void LinkSession::Guarded(const std::function<void()>& turn)
{
    // A turn that throws must not take the link down, or no later state would be acted on and the
    // window could never close.
    try {
        turn();
    } catch (const std::exception& error) {
        ReportTurnError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportTurnError(QStringLiteral("unknown error"));
    }
}

void LinkSession::LinesArrived()
{
    // Lines that come while a batch is handled belong to it; while records stream, they wait for
    // the next batch.
    if (HandlingLines || BatchTimer.isActive() || !Serial())
        return;
    // After a quiet spell a line is handled at once. A line that follows a batch closely means
    // records stream: it waits for the next batch. Until then the port still reads as input comes;
    // from that batch on, while records go on streaming, it is left alone between batches (see
    // BatchDue), so this thread wakes once a batch rather than once a record.
    const auto due = LastBatch + BatchInterval;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        HandleBatch();
        return;
    }
    BatchTimer.start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

void LinkSession::BatchDue()
{
    if (!Serial() || !Reading())
        return;
    {
        // The lines taken belong to this batch: their arrival is no batch of its own.
        const QScopedValueRollback taking(HandlingLines, true);
        Serial()->TakeInput();
    }
    // Nothing came within the interval: the stream has paused, and the next line is handled as
    // it arrives.
    const size_t handled = HandleBatch();
    if (handled == 0 || !Serial() || !Reading() || !Serial()->IsOpen())
        return;
    // More than the machine's line carries in an interval (a backlog, a pseudo-terminal at full
    // speed): the port reads on as input comes and the next batch follows at once, so the system's
    // buffer never sets the pace.
    if (handled > LineBatchMost) {
        BatchTimer.start(0);
        return;
    }
    Serial()->HoldInput();
    BatchTimer.start(BatchInterval);
}

size_t LinkSession::HandleBatch()
{
    if (!Serial() || !Reading())
        return 0;
    const size_t handled = HandleWaitingLines();
    if (handled == 0)
        return 0;
    LastBatch = std::chrono::steady_clock::now();
    // The rows are saved at the autosave count, as they would be record by record: a batch that
    // crosses the count saves the rows up to its last crossing and keeps the rest for the next.
    const size_t count = size_t(std::max(Options.AutosaveCount, 1));
    const size_t held = Log.Rows().Rows().size();
    if (Options.Logging && IsConnected && held >= count && Log.SaveDueAt(LastBatch))
        Guarded([this, upTo = held - held % count] {
            if (SaveLogTo(Options.OutputDirectory, upTo))
                Log.CheckFreeSpace(Options.OutputDirectory);
        });
    Q_EMIT BatchHandled();
    return handled;
}

size_t LinkSession::HandleWaitingLines()
{
    const bool outer = !std::exchange(HandlingLines, true);
    const auto done = qScopeGuard([this, outer] {
        if (outer)
            HandlingLines = false;
    });
    size_t taken = 0;
    while (Serial() && Reading()) {
        // A key asked for goes out before the next line is handled.
        if (ThreadStatus == thWriting)
            WriteTurn();
        if (!Serial() || !Reading() || !Serial()->HasLine())
            break;
        ++taken;
        Guarded([this] { RefreshCycle(); });
    }
    return taken;
}

void LinkSession::DeviceLost()
{
    if (!IsConnected || !Serial())
        return;
    // Whole lines received before the loss are handled first, in order, as any others; only a
    // line cut off by the loss is dropped.
    BatchTimer.stop();
    {
        const QScopedValueRollback taking(HandlingLines, true);
        Serial()->TakeInput();
    }
    HandleBatch();
    // The fill under way ends here; the next one starts afresh once the device is back.
    RegisterFill(Log.Fills().Finish());
    // The rows stay, the connection's file stays; the device is tried again under its name, a USB
    // adapter also under any other (see SessionPort::Reopen). The keys are off meanwhile and come
    // back as the last record left them.
    Port.StartLooking();
    ShowLinkStatus();
    Q_EMIT KeysEnabled({});
}

void LinkSession::TryReconnect()
{
    if (!IsConnected || !Serial() || !Reading()) {
        Port.StopLooking();
        return;
    }
    if (!Port.Reopen())
        return;
    ShowLinkStatus();
    Q_EMIT KeysEnabled(KeyStates);
}

// ---- Turns --------------------------------------------------------------------------------------

void LinkSession::RefreshCycle()
{
    if (!Serial())
        return;
    // The port announced the line: it waits already, and nothing here waits for input.
    Line = Serial()->TakeLine().value_or(QByteArray());
    LineIsRecord = RecordDecoder::IsFramedRecord(Line);

    if (Line.isEmpty())
        return;
    Q_EMIT LineShown(Line, LineIsRecord);
    if (!LineIsRecord)
        return;

    if (!DecodeRecord()) {
        ReportTurnError(QStringLiteral("the record holds fewer than 21 fields"));
        return;
    }
    if (TurnErrorShown && IsConnected)
        ShowLinkStatus();
    TurnErrorShown = false;
    RenderDisplay();
    SetKeyButtons();

    // The fill detector sees the record at the time and with the hold mark of its log row; without
    // a row (logging off, or the row lost), at the clock's time with the mark the row would have had.
    const bool hold = HoldAsked;
    RowStamp stamp;
    // The rows are saved once for the whole batch (see HandleBatch).
    if (Options.Logging) {
        const size_t rowsBefore = Log.Rows().Rows().size();
        AddLogEntry();
        if (Log.Rows().Rows().size() > rowsBefore)
            stamp = {LastRowTime, LastRowHold, true};
    }
    HoldAsked = false;
    // Without a row, the fill detector takes the row clock's time and a message the wall clock's.
    RegisterFill(Log.Fills().Add(Decoding.Record, FillClock.elapsed(), stamp.Logged ? stamp.Time : RowTime(), hold));
    if (!stamp.Logged)
        stamp.Time = Clock.Now();
    if (Options.Graph) {
        // In 64 bits, so the difference of two 32-bit readings cannot overflow.
        Q_EMIT ChartPoint(static_cast<double>(DisplayRenderer::NetWeight(Decoding.Record)));
    }
    Q_EMIT RecordHandled(Decoding.Record, stamp);
}

bool LinkSession::DecodeRecord()
{
    return RecordDecoder::DecodeRecord(Line, Decoding);
}

void LinkSession::RenderDisplay()
{
    const DisplayDecision d = DisplayRenderer::Render(Decoding.Record, Decoding.LastKey, Unit,
                                                      SelfCheck, Options.ShowDetails);
    SelfCheck = d.SelfCheckMemory;
    Q_EMIT DisplayDecided(d);
    if (d.QueueSetPress) {
        // The machine waits for Set after the reference weight was chosen: press it once.
        // It goes out right after this record, before the next one is handled.
        PendingCommand = MachineProtocol::KeySetShort;
        QueueWrite();
        Decoding.LastKey = MachineProtocol::LastKey::SetShort;
    }
}

void LinkSession::SetKeyButtons()
{
    const KeyButtonDecision d = KeyButtons::Decide(Decoding.Record, SelfCheck);
    if (d.Enabled)
        KeyStates = *d.Enabled;
    Q_EMIT KeysDecided(d);
}

void LinkSession::AddLogEntry()
{
    if (!Log.TakesAnotherRow()) {
        HoldAsked = false;
        return;
    }
    LastRowTime = RowTime();
    LastRowHold = HoldAsked;
    Log.Rows().AppendRow(LogRow::Build(Decoding.Record, HoldAsked, LastRowTime));
    Q_EMIT RowLogged();
    HoldAsked = false;
}

bool LinkSession::SaveLogToCsv()
{
    return SaveLogTo(Options.OutputDirectory);
}

bool LinkSession::SaveLogTo(const QString& directory, std::optional<size_t> upTo)
{
    return Log.SaveTo(directory, upTo);
}

void LinkSession::RegisterFill(const std::optional<RegisteredFill>& fill)
{
    if (!fill)
        return;
    Q_EMIT FillRegistered(*fill);
    if (!Options.Logging)
        return;
    Log.SaveFills(Options.OutputDirectory);
}

void LinkSession::RetrySave()
{
    // A batch on its way saves with its own rows.
    if (BatchTimer.isActive())
        return;
    if (!IsConnected || !Options.Logging || !Log.SaveFailing() || !Log.HoldsAny()) {
        Log.StopRetrying();
        return;
    }
    if (SaveLogToCsv())
        Log.CheckFreeSpace(Options.OutputDirectory);
}

void LinkSession::FinishLogWrites()
{
    if (!Log.WritesBusy())
        return;
    const QString shown = ShownStatus;
    ShowStatus(QStringLiteral("Status : WRITING THE LOG TO THE DISK - closing once it is written"));
    Log.AwaitWrites();
    ShowStatus(shown);
}

QString LinkSession::LinkStateText() const
{
    switch (CurrentState()) {
    case LinkState::Connected:
        return QStringLiteral("CONNECTED");
    case LinkState::DeviceLost:
        return QStringLiteral("DEVICE LOST");
    case LinkState::Disconnected:
        break;
    }
    return QStringLiteral("DISCONNECTED");
}

void LinkSession::ShowLinkStatus()
{
    ShowStatus(StatusText());
}

void LinkSession::ShowStatus(const QString& text)
{
    ShownStatus = text;
    // Every change of the link's state comes with a status line.
    if (const LinkState state = CurrentState(); state != ToldState) {
        ToldState = state;
        Q_EMIT LinkStateChanged(state);
    }
    Q_EMIT StatusChanged(text);
}

LinkState LinkSession::CurrentState() const
{
    if (!IsConnected)
        return LinkState::Disconnected;
    return Port.Looking() ? LinkState::DeviceLost : LinkState::Connected;
}

void LinkSession::ReportTurnError(const QString& what)
{
    TurnErrorShown = true; // first: listeners of the status may ask
    ShowStatus(QStringLiteral("Status : ERROR - ") + what);
    Q_EMIT TurnFailed(what);
}

QString LinkSession::StatusText(LostRows lostRows) const
{
    QString text = QStringLiteral("Status : ") + LinkStateText();
    if (Log.StillWriting())
        text += QStringLiteral(" - STILL WRITING THE LOG TO THE DISK");
    if (const std::optional<int64_t> minutes = Log.DiskMinutesLeft())
        text += QStringLiteral(" - DISK NEARLY FULL (") + SessionLog::TimeLeftText(*minutes) +
                QStringLiteral(" left)");
    if (Log.SaveFailing() || Log.RowsLost() > 0) {
        text += QStringLiteral(" - LOG NOT SAVED");
        if (Log.RowsLost() > 0 && lostRows == LostRows::Counted)
            text += QStringLiteral(" (%1 rows lost)").arg(Log.RowsLost());
        if (!Log.SaveError().isEmpty())
            text += QStringLiteral(" - ") + Log.SaveError();
    }
    return text;
}

void LinkSession::ConnectionStarted()
{
    Log.ConnectionStarted(Options.NewFileAtMidnight);
    TurnErrorShown = false;
}

void LinkSession::DiscardHeldRows()
{
    Log.DiscardHeld();
}

void LinkSession::SendCommand()
{
    BlockSerial* serial = Serial();
    if (!serial)
        return;
    // A read that found no line within its wait leaves a timeout behind: that is no failure of the
    // port. Any other error of the last operation, or a port that cannot take the byte, means the
    // key does not reach the machine, and the operator who pressed it must know.
    const auto reason = [serial] {
        return serial->LastErrorText().isEmpty() ? QStringLiteral("the port does not take it")
                                                 : serial->LastErrorText();
    };
    const int error = serial->LastErrorCode();
    if (error != 0 && error != static_cast<int>(QSerialPort::TimeoutError)) {
        ReportKeyNotSent(reason());
        return;
    }
    if (!serial->CanWrite(ReadTimeout)) {
        ReportKeyNotSent(reason());
        return;
    }
    serial->SendOneByte(PendingCommand);
    if (serial->LastErrorCode() != 0)
        ReportKeyNotSent(reason());
}

void LinkSession::ReportKeyNotSent(const QString& reason)
{
    TurnErrorShown = true; // until the next good record; first: listeners of the status may ask
    ShowStatus(QStringLiteral("Status : KEY NOT SENT - ") + reason);
    Q_EMIT Message(QStringLiteral("The key could not be sent to the machine:\n") + reason +
                     QStringLiteral("\n\nPress it again once the machine answers."));
}

void LinkSession::DisconnectStep()
{
    // Whatever the save does, even if it throws, the port is released and the link is down:
    // otherwise the window could never be closed. Rows that failed to save stay in the table.
    const auto finish = qScopeGuard([this] {
        ReleasePort();
        IsConnected = false;
        Log.ConnectionEnded(); // the disk's warning is about this connection's logging
        ShowLinkStatus();
        Q_EMIT ConnectionEnded();
    });
    // The fill under way is told (and saved below) before the connection ends.
    RegisterFill(Log.Fills().Finish());
    if (Options.Logging) {
        SaveLogToCsv();
        Log.LetWritesEndInTheBackground();
    }
}
