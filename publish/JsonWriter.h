#pragma once

#include <cstdint>
#include <span>

#include <QByteArray>
#include <QDateTime>
#include <QStringView>

// One JSON object written straight into its bytes, compact and as QJsonDocument writes it: integers
// in plain decimal; strings with '"', '\' and control characters escaped (the short forms where
// JSON has them, \u00xx otherwise), other text as UTF-8, a lone surrogate as \uxxxx. The caller
// gives the keys in the order they are to appear (QJsonObject's is sorted).
class JsonWriter
{
public:
    JsonWriter();

    // The next member's key (ASCII, nothing to escape).
    void Key(const char* name);
    void Number(int64_t value);
    void Bool(bool value);
    void String(QStringView text);
    // An array of integers.
    void Numbers(std::span<const int64_t> values);
    // "yyyy-MM-ddTHH:mm:ss.zzz+hh:mm" (the offset from UTC always as +hh:mm or -hh:mm) as a string;
    // false, with nothing written, for a time that is not valid or whose year has other than four
    // digits.
    bool Time(const QDateTime& time);
    // The object's bytes; the writer is done with.
    QByteArray Finish();

private:
    void Escape(char16_t unit);

    QByteArray Bytes;
};
