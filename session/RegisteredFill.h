#pragma once

#include <QMetaType>
#include <QString>

#include "model/Fill.h"
#include "model/LocalTime.h"

// A fill as the session registers it: the fill, the local times of its first and last records as
// the log rows stamp them, and the batch it was made in.
struct RegisteredFill
{
    ::Fill Fill;
    LocalTime Start;
    LocalTime End;
    QString Batch;

    friend bool operator==(const RegisteredFill&, const RegisteredFill&) = default;
};

Q_DECLARE_METATYPE(RegisteredFill)
