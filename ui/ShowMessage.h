#pragma once

#include <functional>

#include <QString>

// Every message for the operator goes through here, so tests can take them instead of a modal box.
using MessageHandler = std::function<void(const QString& text)>;

// A modal message box with the text and one OK button (or the installed handler).
void ShowMessage(const QString& text);

// Shows the text as soon as the event loop runs: during start-up, after the main window is shown.
// Texts queued before that are shown together in one box, each distinct text once.
void ShowMessageLater(const QString& text);

// A settings file that could not be loaded, reported once the event loop runs. Both windows load
// the same file at start-up; one unreadable file gives the same text twice and is reported once.
void ReportSettingsNotLoaded(const QString& error);

// Replaces the modal box by handler; an empty handler brings the box back. Returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);
