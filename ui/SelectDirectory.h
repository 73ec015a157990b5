#pragma once

#include <functional>

#include <QString>

class QWidget;

// The modal directory chooser, replaceable so that tests never open a real dialog.
// A handler gets the dialog's title and returns the chosen directory, or an empty text for Cancel.
using SelectDirectoryHandler = std::function<QString(const QString& title)>;

// Lets the operator choose a directory; empty when cancelled. No starting directory is given.
QString SelectDirectory(QWidget* parent, const QString& title);

// Replaces the dialog by handler; an empty handler brings the dialog back. Returns the previous one.
SelectDirectoryHandler SetSelectDirectoryHandler(SelectDirectoryHandler handler);
