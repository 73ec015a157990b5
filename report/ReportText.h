#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "report/FillsReport.h"

// The report as text for people and as JSON for programs. Weights are in the fills' unit
// throughout, the limits TNE, T1 and T2 converted into it.
namespace ReportText {

// The report's lines, each a caption and its value, in order; the text and the PDF show these.
std::vector<std::pair<QString, QString>> Lines(const FillsReport& report);

// The lines as plain text, captions aligned, LF line ends.
QString Text(const FillsReport& report);

// One JSON object (see the manual page for its keys), with a LF after it.
QByteArray Json(const FillsReport& report);

// "pass", "fail", or "none" when there is no verdict.
QString VerdictText(const QuantityVerdict& verdict);

// A weight in tenths of a gram in the unit: gr (to a tenth) or dg; none for another unit.
std::optional<double> InUnit(int64_t tenths, const QString& unit);

} // namespace ReportText
