#pragma once

#include <QString>

class QWidget;
class TFormLogView;

// "Open log...": asks the operator for a log file (ChooseLogFile, starting in directory) and shows
// its net weight in a new window of its own, beside those of other logs. A file that cannot be
// shown (missing, unreadable, empty, not a log of this program) is explained through ShowMessage
// instead. Returns the window, or nullptr when cancelled or nothing could be shown. The window is
// parent's child, so it goes with it, and deletes itself when closed.
TFormLogView* OpenPastLog(QWidget* parent, const QString& directory = QString());
