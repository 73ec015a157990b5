#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>

#include "report/FillsReport.h"
#include "report/ReportCommandLine.h"
#include "report/ReportPdf.h"
#include "report/ReportText.h"

namespace {

void TellStandardError(const QString& text)
{
    std::fprintf(stderr, "pourvex-report: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ReportCommandLine options = ParseReportCommandLine(arguments);
    if (options.What == ReportCommandLine::Outcome::Exit) {
        std::fputs(options.Output.toLocal8Bit().constData(), stdout);
        std::fputs(options.Error.toLocal8Bit().constData(), stderr);
        return options.ExitStatus;
    }

    // Only the PDF needs Qt GUI (its fonts and painter); it never shows a window, so it draws on
    // the offscreen platform unless one is chosen, and works without a display.
    std::unique_ptr<QCoreApplication> app;
    if (options.PdfFile.isEmpty()) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    QLocale::setDefault(QLocale::c());

    const ReportLoad load = LoadFillsReport(options);
    if (!load.Report) {
        TellStandardError(load.Error);
        return load.Status;
    }
    for (const QString& warning : load.Warnings)
        TellStandardError(warning);
    const FillsReport& report = *load.Report;
    const QByteArray out = options.Json ? ReportText::Json(report) : ReportText::Text(report).toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    if (!options.PdfFile.isEmpty()) {
        if (const std::optional<QString> error = WriteReportPdf(options.PdfFile, report)) {
            TellStandardError(*error);
            return ReportStatus::FileError;
        }
    }
    return load.Status;
}
