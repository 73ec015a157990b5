#pragma once

// qcustomplot.h is written with Qt's keyword macros, which this project switches off (QT_NO_KEYWORDS).
// Every use of QCustomPlot includes it through here, with the macros mapped for that one header.
#ifndef signals
#define signals Q_SIGNALS
#define POURVEX_UNDEF_SIGNALS
#endif
#ifndef slots
#define slots Q_SLOTS
#define POURVEX_UNDEF_SLOTS
#endif
#ifndef emit
#define emit Q_EMIT
#define POURVEX_UNDEF_EMIT
#endif
#ifndef foreach
#define foreach Q_FOREACH
#define POURVEX_UNDEF_FOREACH
#endif

#include <qcustomplot.h>

#ifdef POURVEX_UNDEF_SIGNALS
#undef signals
#undef POURVEX_UNDEF_SIGNALS
#endif
#ifdef POURVEX_UNDEF_SLOTS
#undef slots
#undef POURVEX_UNDEF_SLOTS
#endif
#ifdef POURVEX_UNDEF_EMIT
#undef emit
#undef POURVEX_UNDEF_EMIT
#endif
#ifdef POURVEX_UNDEF_FOREACH
#undef foreach
#undef POURVEX_UNDEF_FOREACH
#endif
