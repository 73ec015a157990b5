#pragma once

#include <cstdio>
#include <optional>

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The command line every benchmark program shares: a usage error ends it with status 2 and a
// line naming the program, --help (and --help-all) prints the options and ends it with 0.
namespace BenchCommandLine {

inline int UsageError(const char* program, const QString& message)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", program, qPrintable(message));
    return 2;
}

// The exit status when the program ends here (an error, or help given), nothing when it goes on.
inline std::optional<int> Parse(QCommandLineParser& parser, const QStringList& arguments, const char* program)
{
    if (!parser.parse(arguments))
        return UsageError(program, parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace BenchCommandLine
