#pragma once

#include <functional>

#include <QString>

// What the operator does with log rows that could not be saved, before the logger closes or starts
// a new connection (and with it a new file).
enum class UnsavedRowsChoice
{
    Retry,         // try the same save again
    SaveElsewhere, // choose another directory and save them there
    Discard,       // drop them on purpose
    Cancel         // neither close nor connect; the rows stay
};

// A handler gets the question's text and returns the operator's answer.
using AskUnsavedRowsHandler = std::function<UnsavedRowsChoice(const QString& text)>;

// A modal question with one button per choice (or the installed handler). rowCount, the count of
// held fills and error go into the text.
UnsavedRowsChoice AskUnsavedRows(size_t rowCount, const QString& error, size_t fillCount = 0);

// Replaces the question by handler; an empty handler brings the box back. Returns the previous one.
AskUnsavedRowsHandler SetAskUnsavedRowsHandler(AskUnsavedRowsHandler handler);
