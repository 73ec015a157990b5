#pragma once

#include <QDate>
#include <QTime>

// A reading of the local wall clock: the date and the time of day as the operator's clock shows
// them. It names no time zone and no instant, so it cannot be taken for a UTC time; the log row
// writes it as it stands.
struct LocalTime
{
    QDate Date;
    QTime Time;

    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};
