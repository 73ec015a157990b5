#include "ThreadSerial.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <utility>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSpinBox>

#include "AskUnsavedRows.h"
#include "LogTableModel.h"
#include "SanitizerMarks.h"
#include "SelectDirectory.h"
#include "ShowMessage.h"
#include "UnitGraph.h"
#include "UnitMain.h"
#include "link/BlockSerial.h"
#include "link/RecordDecoder.h"
#include "model/DisplayRenderer.h"
#include "model/KeyButtons.h"
#include "model/LogRow.h"
#include "model/MachineProtocol.h"
#include "persistence/CsvLog.h"
#include "persistence/DailyLogFiles.h"
#include "persistence/DiskSpaceEstimate.h"
#include "ui_UnitMain.h"

int32_t SelfCheckMemory = 0;
bool HoldPending = false;

namespace {

QString TimeLeftText(int64_t minutes)
{
    return minutes < 1 ? QStringLiteral("less than a minute") : QStringLiteral("about %1 min").arg(minutes);
}

} // namespace

TThreadSerial::TThreadSerial(TFormMain& form, LinkState& link, QString unitText)
    : UnitText(std::move(unitText)), Form(form), Link(link)
{
    setStackSize(4 * 1024 * 1024);
    LogWriteWatch.setInterval(100);
    connect(&LogWriteWatch, &QTimer::timeout, this, [this] {
        if (LogSync.Busy())
            return;
        LogWriteWatch.stop();
        LogStillWriting = false;
        ShowLinkStatus();
    });
}

void TThreadSerial::run()
{
    uint64_t writeTicket = 0;
    bool waited = true;
    for (;;) {
        switch (Link.WaitForAction(writeTicket, &waited)) {
        case LinkState::Action::Refresh:
            // A turn asked for before this thread came to wait means records are queuing up.
            HandOver(&TThreadSerial::RefreshRun, !waited);
            break;
        case LinkState::Action::Write:
            HandOver(&TThreadSerial::SendCommand, false);
            Link.WriteDone(writeTicket);
            break;
        case LinkState::Action::Disconnect:
            HandOver(&TThreadSerial::DisconnectStep, false);
            break;
        case LinkState::Action::Terminate:
            SanitizerMarks::Release(this); // joined by TFormMain::StopLinkThread
            return;
        }
    }
}

void TThreadSerial::HandOver(void (TThreadSerial::*turn)(), bool backlog)
{
    TurnDone.store(false, std::memory_order_relaxed);
    // This object lives on the GUI thread, so the turn runs there while this thread waits for
    // TurnDone. ThreadSanitizer does not see Qt hand the turn over, so it would take Qt's function
    // object, built here and read and freed on the GUI thread, for a race: this thread's part of
    // posting it is hidden from it. What the turn itself does stays checked.
    SanitizerMarks::IgnoreBegin();
    QMetaObject::invokeMethod(
        this,
        [this, turn] {
            RunTurn(turn);
            TurnDone.store(true, std::memory_order_release);
            TurnDone.notify_one();
        },
        Qt::QueuedConnection);
    SanitizerMarks::IgnoreEnd();
    // While records queue up, turns follow each other at once: waiting actively for a short while
    // hands the next turn over before the GUI thread goes back to sleep, instead of putting both
    // threads to sleep and waking them again for every record.
    if (backlog) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (!TurnDone.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
        }
    }
    TurnDone.wait(false, std::memory_order_acquire);
}

void TThreadSerial::RunTurn(void (TThreadSerial::*turn)())
{
    // A failing turn must not take the link thread down: the next state would never be acted on
    // and the window could never be closed again.
    try {
        (this->*turn)();
    } catch (const std::exception& error) {
        ReportTurnError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportTurnError(QStringLiteral("unknown error"));
    }
}

void TThreadSerial::LineWaiting()
{
    // A line read within lent turns is taken up by them (see RefreshRun).
    if (RunningLent)
        return;
    BlockSerial* serial = Form.Serial.get();
    if (!serial || !serial->HasLine() || !Link.InputWaiting())
        return;
    RunningLent = true;
    RunTurn(&TThreadSerial::RefreshRun);
    RunningLent = false;
}

void TThreadSerial::HandleWaitingLines()
{
    for (;;) {
        BlockSerial* serial = Form.Serial.get();
        const TThreadStatus status = Link.Status();
        if (!serial || !serial->HasLine() || (status != thReading && status != thWriting))
            return;
        RunTurn(&TThreadSerial::RefreshCycle);
    }
}

void TThreadSerial::ReportTurnError(const QString& what)
{
    Form.SetStatusPanelText(0, QStringLiteral("Status : ERROR - ") + what);
    TurnErrorShown = true;
}

void TThreadSerial::RefreshRun()
{
    // Records that queued up are handled one per turn, in order, as the link thread would hand
    // them over one by one; taking the next turn up here spares two thread wake-ups per record,
    // and the window's own events still come between runs often enough to stay fluid.
    const auto until = std::chrono::steady_clock::now() + MaxRefreshRun;
    for (;;) {
        RunTurn(&TThreadSerial::RefreshCycle);
        // Only now: the turn may have asked for a key, which goes out before the next record.
        BlockSerial* serial = Form.Serial.get();
        if (!serial || !serial->HasLine())
            return;
        const bool here = Link.InputWaiting();
        if (std::chrono::steady_clock::now() >= until) {
            // The window's own events come first; a next turn that is this thread's follows them.
            if (here)
                QMetaObject::invokeMethod(this, &TThreadSerial::LineWaiting, Qt::QueuedConnection);
            return;
        }
        if (!here && !Link.TakeNextTurn())
            return;
    }
}

void TThreadSerial::RefreshCycle()
{
    BlockSerial* serial = Form.Serial.get();
    // A turn that was already on its way when the operator clicked Disconnect finds the link
    // disconnecting: it must not read on, nor enable the key buttons again.
    const TThreadStatus status = Link.Status();
    if (!serial || (status != thReading && status != thWriting))
        return;

    if (serial->CanRead(Form.ReadTimeout)) {
        ReceivedLine = serial->ReceiveLine(Form.ReadTimeout);
        RecordValid = RecordDecoder::IsFramedRecord(ReceivedLine);
    } else {
        ReceivedLine.clear();
        RecordValid = false;
    }

    if (ReceivedLine.isEmpty())
        return;
    Ui::TFormMain& c = Form.Controls();
    QString code = QStringLiteral("Code : ") + QString::fromLatin1(ReceivedLine);
    Form.PresentCode(code + (RecordValid ? QStringLiteral(" [valid]") : QStringLiteral(" [invalid]")));
    if (LineShown)
        LineShown(RecordValid);
    if (!RecordValid)
        return;

    if (!DecodeRecord()) {
        ReportTurnError(QStringLiteral("the record holds fewer than 21 fields"));
        return;
    }
    if (TurnErrorShown && Form.Connected)
        ShowLinkStatus();
    TurnErrorShown = false;
    RenderDisplay();
    SetKeyButtons();

    if (c.CheckBoxEnableLogging->isChecked()) {
        AddLogEntry();
        if (Form.ListViewLogModel().Rows().size() >= size_t(c.SpinEditSaveEveryXEntries->value()) &&
            (!SaveFailing || std::chrono::steady_clock::now() >= LastFailedSave + SaveRetryInterval) &&
            SaveLogToCsv())
            CheckFreeSpace(c.EditOutputPath->text());
    }
    if (c.CheckBoxEnableGraph->isChecked()) {
        // In 64 bits, so the difference of two 32-bit readings cannot overflow.
        Q_EMIT ChartPoint(static_cast<double>(DisplayRenderer::NetWeight(Decoded.Record)));
    }
    if (RecordHandled)
        RecordHandled();
}

bool TThreadSerial::DecodeRecord()
{
    return RecordDecoder::DecodeRecord(ReceivedLine, Decoded);
}

void TThreadSerial::RenderDisplay()
{
    Ui::TFormMain& c = Form.Controls();
    const DisplayDecision d = DisplayRenderer::Render(Decoded.Record, Decoded.LastKey, UnitText,
                                                      SelfCheckMemory, c.CheckBoxShowDetails->isChecked());
    Form.PresentScreen(d.Caption);
    Form.SetPanelTopLeftColour(d.Colour);
    SelfCheckMemory = d.SelfCheckMemory;
    if (d.QueueSetPress) {
        // The machine waits for Set after the reference weight was chosen: press it once.
        Form.PendingCommand = MachineProtocol::KeySetShort;
        Link.RequestWrite();
        Decoded.LastKey = MachineProtocol::LastKey::SetShort;
    }
}

void TThreadSerial::SetKeyButtons()
{
    Ui::TFormMain& c = Form.Controls();
    const KeyButtonDecision d = KeyButtons::Decide(Decoded.Record, SelfCheckMemory);
    if (d.StartStopCaption)
        c.BitBtnStartStop->setText(*d.StartStopCaption);
    if (d.Enabled) {
        c.BitBtnStartStop->setEnabled(d.Enabled->StartStop);
        c.BitBtnMenu->setEnabled(d.Enabled->Menu);
        c.BitBtnSet->setEnabled(d.Enabled->Set);
    }
    Form.SetPanelTopLeftColour(d.Colour);
}

void TThreadSerial::AddLogEntry()
{
    LogTableModel& table = Form.ListViewLogModel();
    if (table.Rows().size() >= MaxHeldRows) {
        // Memory is bounded too: past the cap the row is lost, and the operator knows at once.
        if (RowsLost++ == 0)
            ShowMessageLater(QStringLiteral("The log table holds %1 rows that could not be saved, as many as "
                                            "it keeps. The rows of further records are lost, and counted, "
                                            "until a save succeeds: make room in the output directory.")
                                 .arg(table.Rows().size()));
        ShowLinkStatus();
        HoldPending = false;
        return;
    }
    table.AppendRow(LogRow::Build(Decoded.Record, HoldPending, RowTime()));
    Form.PresentLogRows();
    HoldPending = false;
}

bool TThreadSerial::SaveLogToCsv()
{
    return SaveLogTo(Form.Controls().EditOutputPath->text());
}

bool TThreadSerial::SaveLogTo(const QString& directory)
{
    LogTableModel& table = Form.ListViewLogModel();
    const std::span<const LogRow::Row> rows = table.Rows();
    // Each run of rows goes to the file of its day (with the daily option), in order. A failed piece
    // leaves the file as it was and keeps its rows and all after them, so each row lands exactly
    // once, in order. A piece that throws has written nothing a retry could repeat: it failed as
    // well. An empty table still makes the connection's file, with its header.
    std::optional<CsvLog::Error> error;
    size_t saved = 0;
    for (const DailyLogFiles::Piece& piece :
         DailyLogFiles::Split(Form.ConnectStamp, rows, NewFileAtMidnight)) {
        const QString fileName = CsvLog::LogFileName(directory, piece.Stamp, UnitText);
        const size_t end = piece.First + piece.Count;
        do {
            const size_t count = std::min(SaveChunkRows, end - saved);
            try {
                error = AppendLog(fileName, LogTableModel::ColumnCaptions(), rows.subspan(saved, count),
                                  &LogSync);
            } catch (const std::exception& thrown) {
                error = CsvLog::Error{0, QStringLiteral("Cannot save \"%1\": %2")
                                             .arg(fileName, QString::fromLocal8Bit(thrown.what()))};
            }
            if (!error)
                saved += count;
        } while (!error && saved < end);
        if (error)
            break;
    }
    for (const LogRow::Row& row : rows.first(saved))
        BytesSaved += uint64_t(CsvLog::LineLength(row));
    table.DropFirst(saved);
    if (error) {
        ReportSaveResult(error->Message);
        return false;
    }
    ReportSaveResult({});
    return true;
}

void TThreadSerial::ReportSaveResult(const QString& error)
{
    if (error.isEmpty()) {
        if (std::exchange(SaveFailing, false) || RowsLost > 0) {
            SaveError.clear();
            RowsLost = 0;
            ShowLinkStatus();
        }
        return;
    }
    LastFailedSave = std::chrono::steady_clock::now();
    // Told once per run of failures; every later record tries the save again.
    if (!SaveFailing)
        ShowMessageLater(QStringLiteral("The log could not be saved:\n") + error +
                         QStringLiteral("\n\nNo row is lost: the rows stay in the log table and are "
                                        "saved with the next record, at Disconnect, or before the "
                                        "logger closes or connects again."));
    SaveFailing = true;
    SaveError = error;
    ShowLinkStatus();
}

void TThreadSerial::ReportSyncFailure(const QString& error)
{
    // The rows have left the table already: the operator must know the file may lack them.
    if (!SaveFailing)
        ShowMessageLater(QStringLiteral("The log could not be written to the disk:\n") + error +
                         QStringLiteral("\n\nThe rows of the last saves may be missing from the file."));
    SaveFailing = true;
    SaveError = error;
    ShowLinkStatus();
}

void TThreadSerial::CheckFreeSpace(const QString& directory)
{
    // The rate is that of the saves since the last look; the file system is asked now and then,
    // never with every record.
    const auto now = std::chrono::steady_clock::now();
    if (now < LastSpaceCheck + SpaceCheckInterval)
        return;
    const double seconds = std::chrono::duration<double>(now - LastSpaceCheck).count();
    const uint64_t written = std::exchange(BytesSaved, 0);
    LastSpaceCheck = now;
    const std::optional<uint64_t> free = FreeSpace(directory);
    if (!free)
        return;
    const std::optional<int64_t> minutes = DiskSpaceEstimate::MinutesLeft(*free, written, seconds);
    if (minutes == MinutesLeft)
        return;
    MinutesLeft = minutes;
    // Told once per connection; the status follows every estimate.
    if (MinutesLeft && !SpaceWarned) {
        SpaceWarned = true;
        ShowMessageLater(QStringLiteral("The output directory \"%1\" is nearly full: at the present rate "
                                        "of logging, its disk has %2 of logging left.\n\nFree space on "
                                        "that disk, or choose another output directory at the next "
                                        "connection.")
                             .arg(directory, TimeLeftText(*MinutesLeft)));
    }
    ShowLinkStatus();
}

void TThreadSerial::FinishLogWrites()
{
    if (!LogSync.Busy())
        return;
    const QString shown = Form.StatusPanelText(0);
    Form.SetStatusPanelText(
        0, QStringLiteral("Status : WRITING THE LOG TO THE DISK - closing once it is written"));
    while (!LogSync.WaitFor(std::chrono::milliseconds(50)))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    LogStillWriting = false;
    LogWriteWatch.stop();
    Form.SetStatusPanelText(0, shown);
}

void TThreadSerial::ShowLinkStatus()
{
    QString text = QStringLiteral("Status : ") + Form.LinkStateText();
    if (LogStillWriting)
        text += QStringLiteral(" - STILL WRITING THE LOG TO THE DISK");
    if (MinutesLeft)
        text +=
            QStringLiteral(" - DISK NEARLY FULL (") + TimeLeftText(*MinutesLeft) + QStringLiteral(" left)");
    if (SaveFailing || RowsLost > 0) {
        text += QStringLiteral(" - LOG NOT SAVED");
        if (RowsLost > 0)
            text += QStringLiteral(" (%1 rows lost)").arg(RowsLost);
        if (!SaveError.isEmpty())
            text += QStringLiteral(" - ") + SaveError;
    }
    Form.SetStatusPanelText(0, text);
}

void TThreadSerial::ConnectionStarted()
{
    SaveFailing = false;
    SaveError.clear();
    RowsLost = 0;
    TurnErrorShown = false;
    NewFileAtMidnight = Form.Controls().CheckBoxNewFileAtMidnight->isChecked();
    BytesSaved = 0;
    LastSpaceCheck = std::chrono::steady_clock::now();
    MinutesLeft.reset();
    SpaceWarned = false;
}

bool TThreadSerial::SaveHeldRows()
{
    LogTableModel& table = Form.ListViewLogModel();
    while (!table.Rows().empty() && !SaveLogToCsv()) {
        switch (AskUnsavedRows(table.Rows().size(), SaveError)) {
        case UnsavedRowsChoice::Retry:
            break;
        case UnsavedRowsChoice::SaveElsewhere: {
            const QString directory =
                SelectDirectory(&Form, QStringLiteral("Select a directory for the unsaved log rows"));
            if (!directory.isEmpty())
                SaveLogTo(directory);
            break;
        }
        case UnsavedRowsChoice::Discard:
            table.Clear();
            ReportSaveResult({});
            return true;
        case UnsavedRowsChoice::Cancel:
            return false;
        }
    }
    return true;
}

void TThreadSerial::SendCommand()
{
    BlockSerial* serial = Form.Serial.get();
    // A key press still waiting when Disconnect was clicked is not sent, nor one that a later
    // write turn sends.
    if (!serial || Link.Status() != thWriting || !Link.WriteIsCurrent())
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
    if (!serial->CanWrite(Form.ReadTimeout)) {
        ReportKeyNotSent(reason());
        return;
    }
    serial->SendOneByte(Form.PendingCommand);
    if (serial->LastErrorCode() != 0)
        ReportKeyNotSent(reason());
}

void TThreadSerial::ReportKeyNotSent(const QString& reason)
{
    Form.SetStatusPanelText(0, QStringLiteral("Status : KEY NOT SENT - ") + reason);
    TurnErrorShown = true; // until the next good record
    ShowMessageLater(QStringLiteral("The key could not be sent to the machine:\n") + reason +
                     QStringLiteral("\n\nPress it again once the machine answers."));
}

void TThreadSerial::DisconnectStep()
{
    Ui::TFormMain& c = Form.Controls();
    // Whatever the save does, even if it throws, the port is released and the link is down:
    // otherwise the window could never be closed. Rows that failed to save stay in the table.
    const auto finish = qScopeGuard([this, &c] {
        Form.ReleasePort();
        Form.Connected = false;
        MinutesLeft.reset(); // the warning is about this connection's logging
        ShowLinkStatus();
        // A refresh turn that ran after the Disconnect click may have enabled them again.
        for (QPushButton* key : {c.BitBtnStartStop, c.BitBtnMenu, c.BitBtnSet, c.BitBtnHold})
            key->setEnabled(false);
    });
    if (c.CheckBoxEnableLogging->isChecked()) {
        SaveLogToCsv();
        // A disk that stalls (a network share, a dying stick) must not freeze the window: it gets a
        // moment, then the sync goes on in the background and the operator knows.
        if (!LogSync.WaitFor(DisconnectSyncWait) && !std::exchange(LogStillWriting, true)) {
            LogWriteWatch.start();
            ShowMessageLater(QStringLiteral("The log file is still being written to the disk: the disk does "
                                            "not answer. The logger goes on writing it in the background, "
                                            "and closing the logger waits until it is written."));
        }
    }
}
