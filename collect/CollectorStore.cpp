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

// A line of .collected: "run first last", a range of seqs written. "run seq", as an earlier
// version wrote it, held the last seq of a run written in order: 1 to seq.
bool ParseSeenLine(QByteArrayView line, QByteArray& run, uint64_t& first, uint64_t& last)
{
    const QList<QByteArray> parts = line.trimmed().toByteArray().split(' ');
    bool ok = parts.size() == 2 || parts.size() == 3;
    if (ok) {
        first = parts.size() == 3 ? parts[1].toULongLong(&ok) : 1;
        if (ok)
            last = parts.back().toULongLong(&ok);
    }
    if (!ok || first == 0 || first > last || parts[0].isEmpty())
        return false;
    run = parts[0];
    return true;
}

// Calls each(run, first, last) for every line that can be read, in the file's order.
template <typename Each> void ReadSeenFile(const QString& fileName, Each each)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    QByteArray run;
    uint64_t first = 0;
    uint64_t last = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        if (ParseSeenLine(QByteArrayView(text).sliced(start, end - start), run, first, last))
            each(run, first, last);
        start = end + 1;
    }
}

// The series a held row belongs to, as a flush reports it.
CollectorStore::WrittenSeries SeriesOf(const QString& machineId, const QString& series, bool fill)
{
    return {machineId, fill ? series.mid(FillSeries(QString()).size()) : series, fill};
}

QByteArray SeenLine(const QString& run, uint64_t first, uint64_t last)
{
    return run.toLatin1() + ' ' + QByteArray::number(first) + ' ' + QByteArray::number(last) + '\n';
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
    LetGoOfMachines(machineId);
    return &machine;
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

SeqRanges CollectorStore::ReadRun(const QString& machineId, const QString& runId) const
{
    SeqRanges written;
    const QByteArray wanted = runId.toLatin1();
    ReadSeenFile(SeenFileOf(machineId), [&](const QByteArray& run, uint64_t first, uint64_t last) {
        if (run == wanted)
            written.Insert(first, last);
    });
    return written;
}

CollectorStore::Run& CollectorStore::FindRun(const QString& machineId, Machine& machine, const QString& runId)
{
    if (const auto known = machine.Runs.find(runId); known != machine.Runs.end())
        return known->second;
    Run& run = machine.Runs[runId];
    run.Written = ReadRun(machineId, runId);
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
    size_t written = 0;
    std::optional<QString> error;
    while (written < count) {
        const QString& file = machine.Rows[written].File;
        size_t end = written;
        while (end < count && machine.Rows[end].File == file)
            ++end;
        error = AppendBlock(QDir(directory).filePath(file), written, end, machine);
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
            if (!machine.Unsaved.empty() && std::get<0>(machine.Unsaved.back()) == row.Run &&
                std::get<2>(machine.Unsaved.back()) + 1 == row.Seq)
                std::get<2>(machine.Unsaved.back()) = row.Seq;
            else
                machine.Unsaved.emplace_back(row.Run, row.Seq, row.Seq);
        }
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
                                                   const Machine& machine)
{
    std::optional<CsvLog::Error> failure;
    if (machine.Rows[first].Line.isEmpty()) {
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
    return std::nullopt;
}

std::optional<QString> CollectorStore::SaveSeen(const QString& machineId, Machine& machine)
{
    // Appended, a line per range written since the last save.
    QByteArray text;
    for (const auto& [run, first, last] : machine.Unsaved)
        text += SeenLine(run, first, last);
    if (text.isEmpty())
        return std::nullopt;
    if (machine.SeenBytes + text.size() > machine.CompactAt)
        return CompactSeen(machineId, machine);
    QFile file(SeenFileOf(machineId));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text) != text.size() || !file.flush())
        return QStringLiteral("\"%1\" cannot be written: %2").arg(file.fileName(), file.errorString());
    machine.SeenBytes += text.size();
    machine.Unsaved.clear();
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
    ReadSeenFile(fileName, add);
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
            text += SeenLine(QString::fromLatin1(run), first, last);

    QSaveFile compact(fileName);
    if (!compact.open(QIODevice::WriteOnly) || compact.write(text) != text.size() || !compact.commit())
        return QStringLiteral("\"%1\" cannot be written: %2").arg(fileName, compact.errorString());
    machine.SeenBytes = text.size();
    machine.CompactAt = std::max(SeenFileLimit, 2 * machine.SeenBytes);
    machine.Unsaved.clear();
    return std::nullopt;
}
