#pragma once

#include <QString>

// Start at login through the desktop's autostart folder: one desktop entry,
// $XDG_CONFIG_HOME/autostart/tessavar.desktop, that runs the program by its absolute path.
namespace Autostart {

// Where the entry lives (whether or not it exists).
QString entryPath();

// The Exec value that runs exactly this executable: the path in double quotes with '"', '`', '$'
// and '\' escaped by a backslash and '%' doubled, then the backslashes escaped once more for the
// key file. A newline, tab or carriage return becomes its key-file escape.
QString execValue(const QString &executable);

// Writes the entry for executable (an absolute path) in one step: a reader sees the old entry or
// the new one, never a part. Returns false, with the reason in *error, when it could not be written
// or the path is not absolute.
bool add(const QString &executable, QString *error = nullptr);

// Removes the entry; an entry that is not there is fine. Returns false, with the reason in *error,
// when it exists and could not be removed.
bool remove(QString *error = nullptr);

} // namespace Autostart
