#pragma once

#include <cstddef>

#include <QHash>
#include <QString>

// What was told about each key (a topic, a machine), so a cause that repeats is told once and not
// once per message. Anyone who can publish can make keys without end, so at most Capacity keys are
// remembered: past that, keys not yet known are not told at all (the caller sums them up), and the
// keys and reasons kept are cut to KeptLength characters.
class TellOnce
{
public:
    static constexpr qsizetype KeptLength = 256;

    explicit TellOnce(size_t capacity) : Capacity(capacity) {}

    // True when the key is told this reason for the first time (or since Forget): tell it.
    bool First(const QString& key, const QString& reason);
    // The key's cause is over: a new one is told again.
    void Forget(const QString& key);
    bool Knows(const QString& key) const { return Told.contains(key.left(KeptLength)); }
    size_t Size() const { return size_t(Told.size()); }

private:
    const size_t Capacity;
    QHash<QString, QString> Told; // key -> the reason told last
};
