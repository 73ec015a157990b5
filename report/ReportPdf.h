#pragma once

#include <optional>

#include <QString>

#include "report/FillsReport.h"

// Writes the report as a two-page PDF: the machine, the batch, the period, the statistics and the
// rules with the verdict on the first page; a run chart of the counted fills' net weights with the
// nominal quantity and the T1 and T2 lines, and a histogram of them, on the second. The file is
// written through a temporary one and renamed into place, so a failed write leaves no file and an
// earlier one untouched. Needs a QGuiApplication. Gives the error for the operator, or none.
std::optional<QString> WriteReportPdf(const QString& fileName, const FillsReport& report);
