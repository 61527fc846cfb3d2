#pragma once

#include <QString>
#include <QStringList>

// The command line: the program takes no settings there (they live in the preferences file),
// only --help and --version. Anything else is refused before anything starts.
struct CommandLine
{
    enum class Action { Run, Help, Version, Refuse };

    Action action = Action::Run;
    QString output;   // for Help and Version: the text for standard output; for Refuse: for standard error
    int exitCode = 0; // for every action but Run

    // args without the program's name.
    static CommandLine parse(const QStringList &args);
    static QString usage();
};
