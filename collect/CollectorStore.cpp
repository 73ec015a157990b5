#include "collect/CollectorStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "persistence/CsvLog.h"
#include "persistence/FillsCsv.h"

namespace {

const QString SeenFile = QStringLiteral(".collected");

// The series of a run's fills in .collected: a run id holds no ':'.
QString FillSeries(const QString& run)
{
    return QStringLiteral("fill:") + run;
}

// The series a held row belongs to, as a flush reports it.
CollectorStore::WrittenSeries SeriesOf(const QString& machineId, const QString& series, bool fill)
{
    return {machineId, fill ? series.mid(FillSeries(QString()).size()) : series, fill};
}

} // namespace

CollectorStore::CollectorStore(QString outputDirectory, std::function<void(const QString&)> syncFailed)
    : Output(std::move(outputDirectory)), Sync(std::move(syncFailed))
{
}

QString CollectorStore::MachineDirectory(const QString& machineId) const
{
    return QDir(Output).filePath(machineId);
}

QString CollectorStore::SeenFileOf(const QString& machineId) const
{
    return QDir(MachineDirectory(machineId)).filePath(SeenFile);
}

CollectorStore::Machine* CollectorStore::Find(const QString& machineId, QString& why)
{
    if (const auto known = Machines.find(machineId); known != Machines.end())
        return &known->second;
    // A machine is taken on only once its directory is there: a name the file system refuses (one
    // longer than a file name may be) would otherwise hold its rows for ever.
    const QString directory = MachineDirectory(machineId);
    if (::mkdir(QFile::encodeName(directory).constData(), 0777) != 0 && errno != EEXIST) {
        why = QStringLiteral("the directory \"%1\" cannot be made: %2")
                  .arg(directory, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (!QFileInfo(directory).isDir()) {
        why = QStringLiteral("\"%1\" is not a directory").arg(directory);
        return nullptr;
    }
    Machine& machine = Machines[machineId];
    machine.SeenBytes = QFileInfo(SeenFileOf(machineId)).size();
    if (!Settle(machineId, machine, why)) {
        Machines.erase(machineId);
        return nullptr;
    }
    LetGoOfMachines(machineId);
    return &machine;
}

bool CollectorStore::Settle(const QString& machineId, Machine& machine, QString& why)
{
    const std::optional<CollectedFile::Intent> intent = CollectedFile::Unfinished(SeenFileOf(machineId));
    // Only a file of the machine's own directory, as the collector names them.
    if (!intent || intent->File.isEmpty() || intent->File.contains(u'/') || intent->File.startsWith(u'.'))
        return true;
    const QByteArray path = QFile::encodeName(QDir(MachineDirectory(machineId)).filePath(intent->File));
    struct stat info = {};
    const qint64 size = ::stat(path.constData(), &info) == 0 ? qint64(info.st_size) : 0;
    if (size == intent->Size + intent->Length) {
        // The block is in its file: its seqs are written. A save that fails keeps them waiting
        // for the machine's next save, which comes before its next intent.
        machine.Unsaved.insert(machine.Unsaved.end(), intent->Seqs.begin(), intent->Seqs.end());
        SaveSeen(machineId, machine);
    } else if (size > intent->Size && size < intent->Size + intent->Length) {
        // Part of the block: its rows come again, so the part must go. A file the block made goes
        // with it, so that the next block gives it its header again.
        if (intent->Size == 0 ? ::unlink(path.constData()) != 0 : ::truncate(path.constData(), intent->Size) != 0) {
            why = QStringLiteral("\"%1\" holds part of a block of rows and cannot be cut back: %2")
                      .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void CollectorStore::LetGoOfMachines(const QString& keep)
{
    // Only machines with nothing waiting: what they wrote is all in their .collected files.
    while (Machines.size() > MachinesKept) {
        auto oldest = Machines.end();
        for (auto at = Machines.begin(); at != Machines.end(); ++at)
            if (at->first != keep && at->second.Rows.empty() && at->second.Unsaved.empty() &&
                (oldest == Machines.end() || at->second.LastUse < oldest->second.LastUse))
                oldest = at;
        if (oldest == Machines.end())
            return;
        Machines.erase(oldest);
    }
}

SeqRanges CollectorStore::ReadRun(const QString& machineId, const Machine& machine, const QString& runId) const
{
    SeqRanges written;
    const QByteArray wanted = runId.toLatin1();
    CollectedFile::ReadRanges(SeenFileOf(machineId), [&](const QByteArray& run, uint64_t first, uint64_t last) {
        if (run == wanted)
            written.Insert(first, last);
    });
    // Those whose save failed are not in the file yet.
    for (const auto& [run, first, last] : machine.Unsaved)
        if (run == runId)
            written.Insert(first, last);
    return written;
}

CollectorStore::Run& CollectorStore::FindRun(const QString& machineId, Machine& machine, const QString& runId)
{
    if (const auto known = machine.Runs.find(runId); known != machine.Runs.end())
        return known->second;
    Run& run = machine.Runs[runId];
    run.Written = ReadRun(machineId, machine, runId);
    // Let go of the least recently used runs with nothing waiting; they are on the disk.
    while (machine.Runs.size() > RunsKept) {
        auto oldest = machine.Runs.end();
        for (auto at = machine.Runs.begin(); at != machine.Runs.end(); ++at)
            if (at->first != runId && at->second.Waiting.empty() &&
                (oldest == machine.Runs.end() || at->second.LastUse < oldest->second.LastUse))
                oldest = at;
        if (oldest == machine.Runs.end())
            break;
        machine.Runs.erase(oldest);
    }
    return run;
}

CollectorStore::Outcome CollectorStore::Take(const QString& machineId, const RecordMessage::ParsedRecord& record,
                                             QString* why)
{
    LogRow::Row row = LogRow::Build(record.Record, record.Hold, record.Time);
    QString file = row[0].left(10) + QStringLiteral(".csv");
    return TakeRow(machineId, {record.Run, record.Seq, std::move(file), std::move(row), {}, {}}, why);
}

CollectorStore::Outcome CollectorStore::TakeFill(const QString& machineId, const RecordMessage::ParsedFill& fill,
                                                 QString* why)
{
    // The fill goes to the file of its end's local date, as the logger's fills file has it.
    QString file = fill.End.Date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("-fills.csv");
    return TakeRow(machineId,
                   {FillSeries(fill.Run), fill.Seq, std::move(file), {},
                    FillsCsv::Line(fill.Fill, fill.Start, fill.End, fill.Batch), {}},
                   why);
}

CollectorStore::Outcome CollectorStore::TakeRow(const QString& machineId, HeldRow row, QString* why)
{
    QString problem;
    if (const std::optional<QString> idProblem = RecordMessage::MachineIdProblem(machineId))
        problem = *idProblem;
    Machine* machine = problem.isEmpty() ? Find(machineId, problem) : nullptr;
    if (!machine) {
        if (why)
            *why = problem;
        return Outcome::Rejected;
    }
    Run& run = FindRun(machineId, *machine, row.Run);
    machine->LastUse = run.LastUse = ++Uses;
    if (run.Written.Contains(row.Seq) || run.Waiting.count(row.Seq))
        return Outcome::Duplicate;
    if (machine->RetryAt && PendingRows >= HeldRowsLimit)
        return Outcome::Overflow;

    std::optional<uint64_t> highest = run.Written.Highest();
    if (!run.Waiting.empty())
        highest = std::max(highest.value_or(0), *run.Waiting.rbegin());
    const bool farAhead = highest && row.Seq > *highest && row.Seq - *highest > SeqJumpTold;
    run.Waiting.insert(row.Seq);
    row.Taken = Clock::now();
    machine->Rows.push_back(std::move(row));
    ++PendingRows;
    return farAhead ? Outcome::TakenFarAhead : Outcome::Taken;
}

CollectorStore::FlushReport CollectorStore::Flush(Clock::time_point now, bool everyMachine)
{
    FlushReport report;
    for (auto& [machineId, machine] : Machines) {
        if (machine.Rows.empty() && machine.Unsaved.empty())
            continue;
        if (!everyMachine && machine.RetryAt && now < *machine.RetryAt)
            continue;
        const size_t ready = everyMachine ? machine.Rows.size() : InOrder(machineId, machine, now, report);
        std::optional<QString> error = WriteRows(machineId, machine, ready, report);
        if (!error)
            error = SaveSeen(machineId, machine);
        if (error) {
            machine.RetryAt = now + RetryDelay;
            report.Failed.emplace_back(machineId, *error);
        } else if (std::exchange(machine.RetryAt, std::nullopt)) {
            report.Recovered.push_back(machineId);
        }
    }
    return report;
}

std::optional<CollectorStore::Clock::time_point> CollectorStore::NextRetry() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [machineId, machine] : Machines) {
        if (machine.RetryAt && (!machine.Rows.empty() || !machine.Unsaved.empty()))
            next = std::min(next.value_or(*machine.RetryAt), *machine.RetryAt);
        else if (machine.GapDue && !machine.Rows.empty())
            next = std::min(next.value_or(*machine.GapDue), *machine.GapDue);
    }
    return next;
}

size_t CollectorStore::InOrder(const QString& machineId, Machine& machine, Clock::time_point now, FlushReport& report)
{
    machine.GapDue.reset();
    std::map<QString, size_t> seriesOrder; // in the order the series came
    for (const HeldRow& row : machine.Rows)
        seriesOrder.emplace(row.Run, seriesOrder.size());
    std::stable_sort(machine.Rows.begin(), machine.Rows.end(), [&](const HeldRow& a, const HeldRow& b) {
        return std::pair(seriesOrder[a.Run], a.Seq) < std::pair(seriesOrder[b.Run], b.Seq);
    });
    std::map<QString, uint64_t> next; // of each series, the seq that follows its last row ready
    size_t ready = 0;
    for (; ready < machine.Rows.size(); ++ready) {
        const HeldRow& row = machine.Rows[ready];
        // The seq before the row's: of the row ready before it, else the highest written below it.
        uint64_t before = 0;
        if (const auto follows = next.find(row.Run); follows != next.end()) {
            before = follows->second - 1;
        } else {
            const std::map<uint64_t, uint64_t>& written = machine.Runs.at(row.Run).Written.All();
            if (auto range = written.upper_bound(row.Seq); range != written.begin())
                before = std::min(std::prev(range)->second, row.Seq - 1);
        }
        const uint64_t missing = row.Seq - 1 - before;
        // A seq far beyond the others is no gap to wait for; past the bound of rows held, waiting
        // would hold up the rows to come.
        if (missing > 0 && missing < SeqJumpTold && now < row.Taken + GapWait && PendingRows < HeldRowsLimit) {
            machine.GapDue = row.Taken + GapWait;
            report.HeldBack.emplace(SeriesOf(machineId, row.Run, !row.Line.isEmpty()), row.Seq);
            break;
        }
        next[row.Run] = row.Seq + 1;
    }
    return ready;
}

std::optional<QString> CollectorStore::WriteRows(const QString& machineId, Machine& machine, size_t count,
                                                 FlushReport& report)
{
    if (count == 0)
        return std::nullopt;
    const QString directory = MachineDirectory(machineId);
    if (!QDir().mkpath(directory))
        return QStringLiteral("The directory \"%1\" cannot be made").arg(directory);
    // Runs of rows of one file (records or fills of one local date) go to that file in one save;
    // the rows are written in order, and those written leave the queue even when a later run fails.
    // A block's intent comes only after the seqs of the block before it.
    std::optional<QString> error = SaveSeen(machineId, machine);
    if (error)
        return error;
    size_t written = 0;
    while (written < count) {
        const QString& file = machine.Rows[written].File;
        size_t end = written;
        while (end < count && machine.Rows[end].File == file)
            ++end;
        error = AppendBlock(QDir(directory).filePath(file), written, end, machine, machineId);
        if (error)
            break;
        for (; written < end; ++written) {
            const HeldRow& row = machine.Rows[written];
            ++(row.Line.isEmpty() ? report.Written : report.Fills);
            const WrittenSeries key = SeriesOf(machineId, row.Run, !row.Line.isEmpty());
            const auto known = report.WrittenRuns.find(key);
            if (known == report.WrittenRuns.end())
                report.WrittenRuns.emplace(key, row.Seq);
            else
                known->second = std::min(known->second, row.Seq);
            Run& run = machine.Runs.at(row.Run); // kept while it has rows waiting
            run.Waiting.erase(row.Seq);
            run.Written.Insert(row.Seq);
            CollectedFile::Add(machine.Unsaved, row.Run, row.Seq);
        }
        error = SaveSeen(machineId, machine);
        if (error)
            break;
    }
    machine.Rows.erase(machine.Rows.begin(), machine.Rows.begin() + std::ptrdiff_t(written));
    PendingRows -= written;
    return error;
}

RecordMessage::Confirmed CollectorStore::Confirmation(const QString& machineId, const QString& runId,
                                                      std::optional<uint64_t> recordsFrom,
                                                      std::optional<uint64_t> fillsFrom)
{
    RecordMessage::Confirmed confirmed;
    confirmed.Run = runId;
    QString why;
    Machine* machine = Find(machineId, why);
    if (!machine)
        return confirmed;
    const auto ranges = [&](const QString& series, std::optional<uint64_t> from) {
        RecordMessage::Confirmed::Ranges result;
        const std::map<uint64_t, uint64_t>& all = FindRun(machineId, *machine, series).Written.All();
        auto at = all.begin();
        if (from) {
            at = all.upper_bound(*from);
            if (at != all.begin() && std::prev(at)->second >= *from)
                --at;
        } else if (all.size() > RecordMessage::ConfirmedRangesKept) {
            at = std::prev(all.end(), std::ptrdiff_t(RecordMessage::ConfirmedRangesKept));
        }
        for (; at != all.end() && result.size() < RecordMessage::ConfirmedRangesKept; ++at)
            result.emplace_back(at->first, at->second);
        return result;
    };
    confirmed.Records = ranges(runId, recordsFrom);
    confirmed.Fills = ranges(FillSeries(runId), fillsFrom);
    return confirmed;
}

std::optional<QString> CollectorStore::AppendBlock(const QString& fileName, size_t first, size_t end,
                                                   Machine& machine, const QString& machineId)
{
    const bool records = machine.Rows[first].Line.isEmpty();
    // The intent: the file as it is, and the bytes the block adds to it, a header first when the
    // save makes the file.
    struct stat info = {};
    const bool exists = ::stat(QFile::encodeName(fileName).constData(), &info) == 0;
    CollectedFile::Intent intent{QFileInfo(fileName).fileName(), exists ? qint64(info.st_size) : 0, 0, {}};
    if (!exists)
        intent.Length = records ? CsvLog::LineLength(LogRow::ColumnCaptions()) : FillsCsv::HeaderLine().size() + 1;
    for (size_t at = first; at < end; ++at) {
        const HeldRow& row = machine.Rows[at];
        intent.Length += records ? CsvLog::LineLength(row.Row) : row.Line.size();
        CollectedFile::Add(intent.Seqs, row.Run, row.Seq);
    }
    if (std::optional<QString> error = AppendSeen(machineId, machine, CollectedFile::IntentLine(intent)))
        return error;

    std::optional<CsvLog::Error> failure;
    if (records) {
        std::vector<LogRow::Row> block;
        block.reserve(end - first);
        for (size_t at = first; at < end; ++at)
            block.push_back(machine.Rows[at].Row);
        failure = CsvLog::Append(fileName, LogRow::ColumnCaptions(), block, &Sync);
    } else {
        QByteArray lines;
        for (size_t at = first; at < end; ++at)
            lines += machine.Rows[at].Line;
        failure = CsvLog::AppendLines(fileName, FillsCsv::HeaderLine(), lines, &Sync);
    }
    if (failure)
        return failure->Message;
    if (BlockAppended)
        BlockAppended(fileName);
    return std::nullopt;
}

std::optional<QString> CollectorStore::SaveSeen(const QString& machineId, Machine& machine)
{
    // Appended, a line per range written since the last save.
    const QByteArray text = CollectedFile::RangeLines(machine.Unsaved);
    if (text.isEmpty())
        return std::nullopt;
    if (machine.SeenBytes + text.size() > machine.CompactAt)
        return CompactSeen(machineId, machine);
    if (std::optional<QString> error = AppendSeen(machineId, machine, text))
        return error;
    machine.Unsaved.clear();
    return std::nullopt;
}

std::optional<QString> CollectorStore::AppendSeen(const QString& machineId, Machine& machine, const QByteArray& text)
{
    // Whole lines or nothing; synced on the same thread as the rows, in the order they are written.
    if (const std::optional<CsvLog::Error> failure = CsvLog::AppendBytes(SeenFileOf(machineId), text, &Sync))
        return failure->Message;
    machine.SeenBytes += text.size();
    return std::nullopt;
}

std::optional<QString> CollectorStore::CompactSeen(const QString& machineId, Machine& machine)
{
    // Every run's ranges joined, a line per range, the runs in the order they were last written;
    // the newest RunsOnDisk runs are kept.
    std::map<QByteArray, SeqRanges> runs;
    std::map<QByteArray, size_t> lastWritten;
    size_t order = 0;
    const auto add = [&](const QByteArray& run, uint64_t first, uint64_t last) {
        runs[run].Insert(first, last);
        lastWritten[run] = ++order;
    };
    const QString fileName = SeenFileOf(machineId);
    CollectedFile::ReadRanges(fileName, add);
    for (const auto& [run, first, last] : machine.Unsaved)
        add(run.toLatin1(), first, last);
    std::vector<std::pair<size_t, QByteArray>> newest;
    for (const auto& [run, at] : lastWritten)
        newest.emplace_back(at, run);
    std::sort(newest.begin(), newest.end());
    if (newest.size() > RunsOnDisk)
        newest.erase(newest.begin(), newest.end() - std::ptrdiff_t(RunsOnDisk));
    QByteArray text;
    for (const auto& [at, run] : newest)
        for (const auto& [first, last] : runs[run].All())
            text += CollectedFile::RangeLine(QString::fromLatin1(run), first, last);

    QSaveFile compact(fileName);
    if (!compact.open(QIODevice::WriteOnly) || compact.write(text) != text.size() || !compact.commit())
        return QStringLiteral("\"%1\" cannot be written: %2").arg(fileName, compact.errorString());
    machine.SeenBytes = text.size();
    machine.CompactAt = std::max(SeenFileLimit, 2 * machine.SeenBytes);
    machine.Unsaved.clear();
    return std::nullopt;
}
