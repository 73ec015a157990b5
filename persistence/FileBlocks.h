#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Reading a whole file in blocks, for the readers of this program's CSV files: they take bytes as
// they come and say when they want no more.
namespace FileBlocks {

// "fileName" in double quotes, as messages name files.
inline QString Quoted(const QString& fileName)
{
    return u'"' + fileName + u'"';
}

// Feeds the file's bytes, blockSize at a time, to reader.Feed(QByteArrayView) while
// reader.WantsMore(). Why the file cannot be opened or read ("Cannot open "file": reason."), or none.
template <class Reader>
std::optional<QString> Feed(const QString& fileName, qsizetype blockSize, Reader& reader)
{
    const auto cannot = [&fileName](const char* what, const QString& reason) {
        return QStringLiteral("Cannot %1 %2: %3.").arg(QLatin1String(what), Quoted(fileName), reason);
    };
    const QFileInfo info(fileName);
    if (info.isDir())
        return cannot("open", QStringLiteral("it is a folder"));
    if (info.exists() && !info.isFile())
        return cannot("open", QStringLiteral("it is not a regular file"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return cannot("open", file.errorString());
    QByteArray block(blockSize, Qt::Uninitialized);
    while (reader.WantsMore()) {
        const qint64 got = file.read(block.data(), blockSize);
        if (got < 0)
            return cannot("read", file.errorString());
        if (got == 0)
            break;
        reader.Feed(QByteArrayView(block.constData(), got));
    }
    return std::nullopt;
}

} // namespace FileBlocks
