#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "link/LinkState.h"
#include "link/RecordDecoder.h"
#include "model/DisplayRenderer.h"
#include "model/KeyButtons.h"
#include "model/LogRow.h"
#include "model/RowStamp.h"
#include "session/LinkOptions.h"
#include "session/LinkSeams.h"
#include "session/LocalClock.h"
#include "session/LogTableModel.h"
#include "session/RegisteredFill.h"
#include "session/SessionLog.h"
#include "session/SessionPort.h"

class BlockSerial;

// One machine's link, the coordinator of a connection: connect and disconnect, the turns that
// handle each line (the decoded record, the display's self-check memory, the hold mark, the key
// presses) in batches, and the status line. The port and its reconnecting are its SessionPort's,
// the log rows and their saves its SessionLog's. It reads no control: it takes its options as
// values and reports what the operator is to see as signals, so a window, a service without windows
// and a test all drive it alike. Everything runs on the thread it lives on, driven by the port's
// own events: no thread of its own schedules anything.
//
// Lines are handled in batches at the display's pace. A line that comes after a quiet spell is
// handled at once; while records stream, the port is left alone for BatchInterval after each
// batch and every line waiting then is handled in one go, in order, with one save of the log for
// all of them. Nothing waits on a timer while nothing arrives.
class LinkSession : public QObject
{
    Q_OBJECT

public:
    using Seams = LinkSeams;

    // unitText: the weight unit of every display and file name of this run ("gr" or "dg").
    explicit LinkSession(QString unitText, Seams seams = {}, QObject* parent = nullptr);
    ~LinkSession() override;

    // ---- What the operator does --------------------------------------------------------------

    enum class ConnectOutcome
    {
        Connected,
        OutputDirectoryUnusable, // with logging on; nothing was opened
        PortNameUnusable,        // blank, or a directory or plain file; nothing was opened
        PortNotOpened
    };
    struct ConnectResult
    {
        ConnectOutcome Outcome = ConnectOutcome::Connected;
        QString Message; // for the operator, when not connected
    };
    // Checks the output directory (with logging on) and the port name, opens and configures the port, starts a new
    // connection (a new file, a new run of saves) and starts reading. Rows held from the previous
    // connection must have been saved or discarded first (see SaveLogTo).
    ConnectResult Connect(const LinkOptions& options);
    // Nothing more is read or written; the disconnect step follows once this thread's events run
    // (once per connection), and ConnectionEnded with it.
    void Disconnect();
    // A key press for the machine: the byte goes out as soon as this thread's events run, before
    // the next record is handled. Presses that come before then go out as the last of them.
    void PressKey(uint8_t key);
    // The next log row carries the hold mark.
    void MarkHold() { HoldAsked = true; }
    void SetShowDetails(bool on) { Options.ShowDetails = on; }
    // The batch and the tolerance of the fills registered from now on (also while connected).
    void SetFillBatch(const QString& batch);
    void SetFillTolerance(std::optional<FillTolerance> tolerance);
    // Ends the session: no turn runs after it.
    void Terminate();
    // Lets go of the port without the disconnect step (the end of a session whose step did not come).
    void ReleaseConnection();

    // ---- The turns and their steps -----------------------------------------------------------

    void RefreshCycle();
    void SendCommand();
    void DisconnectStep();
    bool DecodeRecord();
    void RenderDisplay();
    void SetKeyButtons();
    void AddLogEntry();
    // Saves the held rows into the connection's file in the output directory, and the held fills
    // into the fills files beside it; false when that failed (the rows and fills then stay for the
    // next save, and the operator is told).
    bool SaveLogToCsv();
    // The same into the connection's file in another directory; with upTo, only that many of the
    // first held rows.
    bool SaveLogTo(const QString& directory, std::optional<size_t> upTo = std::nullopt);
    // The operator gave up the held rows and fills.
    void DiscardHeldRows();
    // Waits until every save is on the disk, however long a stalled disk takes, saying so in the
    // status while it waits; events other than input are handled meanwhile.
    void FinishLogWrites();

    // ---- State -------------------------------------------------------------------------------

    bool Connected() const { return IsConnected; }
    // The device went away and is being looked for under its name (a USB adapter with a serial
    // number also wherever it comes back).
    bool DeviceIsLost() const { return Port.Looking(); }
    LinkState CurrentState() const;
    // "CONNECTED", "DEVICE LOST" or "DISCONNECTED".
    QString LinkStateText() const;
    // The status line: the link state, the output disk nearly full, the log not saved (with the rows
    // lost, unless left out for a reader told their count another way).
    enum class LostRows
    {
        Counted,
        LeftOut
    };
    QString StatusText(LostRows lostRows = LostRows::Counted) const;
    // The status shows a failed turn (or a key not sent) until the next good record.
    bool ShowsTurnError() const { return TurnErrorShown; }
    // Why the last save failed, while saves fail; empty otherwise.
    QString SaveProblem() const { return Log.SaveProblem(); }
    // The port of the current connection, or none.
    BlockSerial* Serial() const { return Port.Serial(); }
    // Local time of the last successful connect, yyyy-MM-dd-hh-mm-ss (the log file's name).
    const QString& ConnectStamp() const { return Log.FileStamp(); }
    // Rows logged and not yet saved.
    LogTableModel& LogRows() { return Log.Rows(); }
    // Fills registered with logging on and not yet saved (saved and discarded with the rows).
    size_t HeldFills() const { return Log.HeldFills(); }
    // Which turns may run now.
    TThreadStatus Status() const { return ThreadStatus; }
    // True while a save of the log has not reached the disk yet.
    bool LogWritesBusy() { return Log.WritesBusy(); }

    // The last line received and whether it is a framed record; the decoded record with the key
    // inferred from it and what the decoder keeps for the next line. They live on across
    // connections.
    const QByteArray& ReceivedLine() const { return Line; }
    bool RecordValid() const { return LineIsRecord; }
    const RecordDecoder::State& Decoded() const { return Decoding; }
    // The display's self-check memory (see DisplayRenderer::Render).
    int32_t SelfCheckMemory() const { return SelfCheck; }
    // The next log row carries the hold mark (see MarkHold).
    bool HoldPending() const { return HoldAsked; }
    // The weight unit of this run.
    const QString& UnitText() const { return Unit; }
    // Every port read and write waits at most this long: the turns run on the GUI thread.
    static constexpr int32_t ReadTimeout = 1; // ms

    // ---- Seams a test changes while connected --------------------------------------------------

    // The interval of the search for the next lost device.
    void SetReconnectInterval(std::chrono::milliseconds interval) { Port.SetReconnectInterval(interval); }
    // How often a failing automatic save is tried again from now on.
    void SetSaveRetryInterval(std::chrono::milliseconds interval) { Log.SetSaveRetryInterval(interval); }
    // How often the free space of the output disk is looked at from now on.
    void SetSpaceCheckInterval(std::chrono::milliseconds interval) { Log.SetSpaceCheckInterval(interval); }

Q_SIGNALS:
    // A line was received: its text and whether it is a framed record.
    void LineShown(const QByteArray& line, bool valid);
    // The mirrored display and the panel colour for a valid record.
    void DisplayDecided(const DisplayDecision& decision);
    // The key buttons for a valid record.
    void KeysDecided(const KeyButtonDecision& decision);
    // The key buttons while the device is lost (all off) and once it is back (as they were).
    void KeysEnabled(const KeyButtonStates& states);
    // A row was appended to LogRows().
    void RowLogged();
    // The net weight of a valid record, while the graph is on.
    void ChartPoint(double netWeight);
    // The status line changed.
    void StatusChanged(const QString& text);
    // Something the operator must be told.
    void Message(const QString& text);
    // The disconnect step has run: the port is released and the keys are off.
    void ConnectionEnded();
    // The end of each turn that handled a valid record: the record and what its row says of it.
    void RecordHandled(const StatusRecord& record, const RowStamp& stamp);
    // The link's state changed (with the status line that tells it).
    void LinkStateChanged(LinkState state);
    // Every line waiting has been handled and the batch's rows saved: a window presents now.
    void BatchHandled();
    // A turn failed (a framed record too short to decode, or a turn that threw): what went wrong.
    void TurnFailed(const QString& what);
    // The count of rows lost while the log table is full of unsaved rows changed: one more lost, or
    // 0 once a save succeeds again or a new connection starts.
    void RowsLostChanged(size_t lost);
    // A fill was found in the record stream: once per fill, in order, with logging on or off. A fill
    // still under way when the connection ends or the device is lost comes unfinished.
    void FillRegistered(const RegisteredFill& fill);

private:
    void ShowStatus(const QString& text);
    void ShowLinkStatus();
    void ReportTurnError(const QString& what);
    // The port announces a whole line.
    void LinesArrived();
    // Handles every whole line waiting, then saves the batch's rows as the autosave count says;
    // returns the number of lines handled.
    size_t HandleBatch();
    // While records stream: the next batch, with what the port held meanwhile.
    void BatchDue();
    // Every whole line waiting now, one refresh turn each, in order, and a key asked for goes out
    // before the next line; returns the number of lines taken.
    size_t HandleWaitingLines();
    // Runs a turn; what it throws is reported, never passed on, so the link goes on.
    void Guarded(const std::function<void()>& turn);
    // The write turn for the key waiting, if one still does.
    void WriteTurn();
    void QueueWrite();
    bool Reading() const { return ThreadStatus == thReading || ThreadStatus == thWriting; }
    void ReportKeyNotSent(const QString& reason);
    // While saves fail: the automatic save once more, unless a batch on its way saves anyway.
    void RetrySave();
    void ConnectionStarted();
    // Tells the fill, if there is one, and with logging on writes it at once.
    void RegisterFill(const std::optional<RegisteredFill>& fill);
    // Lets go of the port, and stops the batch timer and the save retry with it.
    void ReleasePort();
    void DeviceLost();
    void TryReconnect();

    const QString Unit;
    const std::chrono::milliseconds BatchInterval; // see Seams::BatchInterval
    // Lines a batch takes at most while records come no faster than the machine's line carries
    // them (115200 baud: about 230 short records a second, ten in an interval), with room to spare.
    static constexpr size_t LineBatchMost = 32;
    LinkOptions Options;
    QByteArray Line;             // see ReceivedLine
    bool LineIsRecord = false;   // see RecordValid
    RecordDecoder::State Decoding; // see Decoded
    int32_t SelfCheck = 0;       // see SelfCheckMemory
    bool HoldAsked = false;      // see HoldPending
    // The time and hold mark of the last row logged (the mark is cleared once the row is built).
    LocalTime LastRowTime;
    bool LastRowHold = false;
    const std::function<LocalTime()> RowTime; // see Seams::RowTime
    TThreadStatus ThreadStatus = thJustCreated;
    LinkState ToldState = LinkState::Disconnected; // as LinkStateChanged last told it
    bool WriteQueued = false;      // a write turn is on its way
    bool HandlingLines = false;    // inside HandleWaitingLines
    QTimer BatchTimer;             // while records stream: the next batch
    std::chrono::steady_clock::time_point LastBatch; // when the last batch was handled
    SessionPort Port;
    bool IsConnected = false;      // from a successful connect to the end of the disconnect step
    uint8_t PendingCommand = 0;    // key byte waiting to be written
    KeyButtonStates KeyStates;     // as the last decision left the key buttons
    SessionLog Log;
    LocalClock Clock;
    QElapsedTimer FillClock; // steady: the fills' settle times must not follow a wall clock set back
    QString ShownStatus;           // the status line as last reported
    bool TurnErrorShown = false;   // the status shows a failed turn until the next good record
};
