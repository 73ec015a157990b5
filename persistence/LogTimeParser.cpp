#include "persistence/LogTimeParser.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int64_t MsPerDay = int64_t(24) * 60 * 60 * 1000;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int Digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

bool LogTimeParser::Parse(QByteArrayView field, int64_t& timeMs)
{
    static constexpr char Pattern[] = "dddd-dd-dd dd:dd:dd.ddd";
    constexpr qsizetype Length = sizeof(Pattern) - 1;
    if (field.size() != Length)
        return false;
    const char* const text = field.data();
    for (qsizetype i = 0; i < Length; ++i) {
        if (Pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != Pattern[i])
            return false;
    }
    const int hour = Digits(text + 11, 2);
    const int minute = Digits(text + 14, 2);
    const int second = Digits(text + 17, 2);
    if (hour > 23 || minute > 59 || second > 59)
        return false;

    constexpr size_t DateLength = sizeof(LastDate);
    if (!DateKnown || std::memcmp(text, LastDate, DateLength) != 0) {
        const int year = Digits(text, 4);
        const std::chrono::year_month_day date{std::chrono::year(year),
                                               std::chrono::month(unsigned(Digits(text + 5, 2))),
                                               std::chrono::day(unsigned(Digits(text + 8, 2)))};
        if (year < 1 || !date.ok())
            return false;
        std::memcpy(LastDate, text, DateLength);
        LastDays = std::chrono::sys_days(date).time_since_epoch().count();
        DateKnown = true;
    }
    timeMs =
        LastDays * MsPerDay + ((hour * 60 + minute) * 60 + second) * int64_t(1000) + Digits(text + 20, 3);
    return true;
}
