#include "collect/CollectorStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "persistence/CsvLog.h"

namespace {

const QString SeenFile = QStringLiteral(".collected");

} // namespace

CollectorStore::CollectorStore(QString outputDirectory, std::function<void(const QString&)> syncFailed)
    : Output(std::move(outputDirectory)), Sync(std::move(syncFailed))
{
}

QString CollectorStore::MachineDirectory(const QString& machineId) const
{
    return QDir(Output).filePath(machineId);
}

CollectorStore::Machine& CollectorStore::Load(const QString& machineId)
{
    Machine& machine = Machines[machineId];
    if (machine.Loaded)
        return machine;
    machine.Loaded = true;
    // "run seq" lines, oldest run first; a line that cannot be read is passed over.
    QFile file(QDir(MachineDirectory(machineId)).filePath(SeenFile));
    if (file.open(QIODevice::ReadOnly)) {
        machine.SeenBytes = file.size();
        while (!file.atEnd()) {
            const QList<QByteArray> parts = file.readLine(256).trimmed().split(' ');
            bool ok = false;
            const uint64_t seq = parts.size() == 2 ? parts[1].toULongLong(&ok) : 0;
            if (!ok)
                continue;
            const QString run = QString::fromLatin1(parts[0]);
            if (!machine.LastSeq.count(run))
                machine.RunOrder.push_back(run);
            machine.LastSeq[run] = seq;
        }
    }
    return machine;
}

CollectorStore::Outcome CollectorStore::Take(const QString& machineId, const RecordMessage::ParsedRecord& record)
{
    if (RecordMessage::MachineIdProblem(machineId))
        return Outcome::Rejected;
    Machine& machine = Load(machineId);
    const auto last = machine.LastSeq.find(record.Run);
    // A run's messages come in order, some of them twice after a lost connection.
    if (last != machine.LastSeq.end() && record.Seq <= last->second)
        return Outcome::Duplicate;
    if (last == machine.LastSeq.end()) {
        machine.RunOrder.push_back(record.Run);
        while (machine.RunOrder.size() > RunsKept) {
            machine.LastSeq.erase(machine.RunOrder.front());
            machine.RunOrder.pop_front();
        }
    }
    machine.LastSeq[record.Run] = record.Seq;
    machine.Unsaved.insert(record.Run);
    machine.Rows.push_back(LogRow::Build(record.Record, record.Hold, record.Time));
    ++PendingRows;
    return Outcome::Taken;
}

std::optional<QString> CollectorStore::Flush()
{
    std::optional<QString> first;
    for (auto& [machineId, machine] : Machines) {
        if (machine.Rows.empty())
            continue;
        std::optional<QString> error = WriteRows(machineId, machine);
        if (!error)
            error = SaveSeen(machineId, machine);
        if (error && !first)
            first = error;
    }
    return first;
}

std::optional<QString> CollectorStore::WriteRows(const QString& machineId, Machine& machine)
{
    const QString directory = MachineDirectory(machineId);
    if (!QDir().mkpath(directory))
        return QStringLiteral("The directory \"%1\" cannot be made").arg(directory);
    // Runs of rows of one local date go to that date's file; the rows are written in order, and
    // those written leave the queue even when a later run fails.
    size_t written = 0;
    std::optional<QString> error;
    while (written < machine.Rows.size()) {
        const QString date = machine.Rows[written][0].left(10);
        size_t end = written + 1;
        while (end < machine.Rows.size() && machine.Rows[end][0].left(10) == date)
            ++end;
        const QString fileName = QDir(directory).filePath(date + QStringLiteral(".csv"));
        const std::optional<CsvLog::Error> failure = CsvLog::Append(
            fileName, LogRow::ColumnCaptions(),
            std::span<const LogRow::Row>(machine.Rows.data() + written, end - written), &Sync);
        if (failure) {
            error = failure->Message;
            break;
        }
        written = end;
    }
    machine.Rows.erase(machine.Rows.begin(), machine.Rows.begin() + std::ptrdiff_t(written));
    PendingRows -= written;
    return error;
}

std::optional<QString> CollectorStore::SaveSeen(const QString& machineId, Machine& machine)
{
    // Appended, one line per run written since the last save; the last line of a run counts.
    QByteArray text;
    for (const QString& run : machine.Unsaved)
        if (const auto seq = machine.LastSeq.find(run); seq != machine.LastSeq.end())
            text += run.toLatin1() + ' ' + QByteArray::number(seq->second) + '\n';
    machine.Unsaved.clear();
    if (text.isEmpty())
        return std::nullopt;
    const QString fileName = QDir(MachineDirectory(machineId)).filePath(SeenFile);
    if (machine.SeenBytes + text.size() > SeenFileLimit) {
        // Written anew with a line per run, replacing the old file whole.
        text.clear();
        for (const QString& run : machine.RunOrder)
            text += run.toLatin1() + ' ' + QByteArray::number(machine.LastSeq.at(run)) + '\n';
        QSaveFile compact(fileName);
        if (!compact.open(QIODevice::WriteOnly) || compact.write(text) != text.size() || !compact.commit())
            return QStringLiteral("\"%1\" cannot be written: %2").arg(fileName, compact.errorString());
        machine.SeenBytes = text.size();
        return std::nullopt;
    }
    machine.SeenBytes += text.size();
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text) != text.size() || !file.flush())
        return QStringLiteral("\"%1\" cannot be written: %2").arg(file.fileName(), file.errorString());
    return std::nullopt;
}
