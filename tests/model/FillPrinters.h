#pragma once

#include <ostream>

#include <QString>

#include "model/AverageQuantity.h"
#include "model/Fill.h"

// Readable failure messages for the fill and average-quantity value types.

inline void PrintTo(FillKind kind, std::ostream* os)
{
    *os << Name(kind).toString().toStdString();
}

inline void PrintTo(FillResult result, std::ostream* os)
{
    *os << (result == FillResult::None ? QStringLiteral("None") : Name(result).toString()).toStdString();
}

inline void PrintTo(RuleState state, std::ostream* os)
{
    switch (state) {
    case RuleState::NotChecked:
        *os << "NotChecked";
        break;
    case RuleState::Met:
        *os << "Met";
        break;
    case RuleState::NotMet:
        *os << "NotMet";
        break;
    }
}

inline void PrintTo(QuantityOutcome outcome, std::ostream* os)
{
    switch (outcome) {
    case QuantityOutcome::Pass:
        *os << "Pass";
        break;
    case QuantityOutcome::Fail:
        *os << "Fail";
        break;
    case QuantityOutcome::NoPackages:
        *os << "NoPackages";
        break;
    case QuantityOutcome::OutsideDirective:
        *os << "OutsideDirective";
        break;
    }
}
