#pragma once

#include <functional>

#include <QString>

class QWidget;

// The modal chooser of a log file, replaceable so that tests never open a real dialog.
// A handler gets the dialog's title and starting folder and returns the chosen file, or an empty
// text for Cancel.
using ChooseLogFileHandler = std::function<QString(const QString& title, const QString& directory)>;

// Lets the operator choose one CSV log to open, starting in directory (the working directory when
// empty); empty when cancelled.
QString ChooseLogFile(QWidget* parent, const QString& title, const QString& directory);

// Replaces the dialog by handler; an empty handler brings the dialog back. Returns the previous one.
ChooseLogFileHandler SetChooseLogFileHandler(ChooseLogFileHandler handler);
