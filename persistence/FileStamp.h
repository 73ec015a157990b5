#pragma once

#include <QStringView>

// The local time in the names of the files the logger writes (logs, fills, reports, chart
// pictures): "2026-12-16-15-04-05". Digits only, between "-", so the names sort by time and need
// no quoting anywhere.
inline constexpr QStringView FileStampFormat = u"yyyy-MM-dd-HH-mm-ss";
