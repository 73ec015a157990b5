#pragma once

#include <functional>

#include <QString>

class QWidget;

// The modal chooser of a file to write, replaceable so that tests never open a real dialog.
// A handler gets the dialog's title and the suggested path and returns the chosen path, or an
// empty text for Cancel.
using SelectSaveFileHandler = std::function<QString(const QString& title, const QString& suggested)>;

// Lets the operator choose a file to write, starting at `suggested`, with the dialog's name filters
// (as QFileDialog takes them); empty when cancelled. The dialog asks before replacing a file.
QString SelectSaveFile(QWidget* parent, const QString& title, const QString& suggested,
                       const QString& filter);

// Replaces the dialog by handler; an empty handler brings the dialog back. Returns the previous one.
SelectSaveFileHandler SetSelectSaveFileHandler(SelectSaveFileHandler handler);
