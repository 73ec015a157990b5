#pragma once

#include <QString>
#include <QStringList>

#include "session/LinkOptions.h"
#include "session/RegisteredFill.h"

// The fills files of one connection, as the session names them: one per stamp its fills went to
// (the connection's, and with a new file each day, that of each later day a fill ended on), in the
// connection's output directory. Only fills registered with logging on go to a file.
class FillReportFiles
{
public:
    // unitText: the session's weight unit, as in its file names.
    explicit FillReportFiles(QString unitText);

    // A new connection: its options and its stamp; it has no files yet.
    void Start(const LinkOptions& options, const QString& connectStamp);
    // A fill of the connection; its file is named at once, and is there once the session has written it.
    void Add(const RegisteredFill& fill);

    // The files named so far, in the order their first fill came.
    const QStringList& Named() const { return Files; }
    // Those of them that are on the disk.
    QStringList Existing() const;
    const QString& ConnectStamp() const { return Stamp; }
    const QString& Directory() const { return OutputDirectory; }
    const QString& UnitText() const { return Unit; }

private:
    const QString Unit;
    QString Stamp;
    QString OutputDirectory;
    bool Logging = false;
    bool NewFileAtMidnight = false;
    QStringList Files;
};
