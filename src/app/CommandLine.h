#pragma once

#include <QString>
#include <QStringList>

// The command line: the program takes no settings there (they live in the preferences file),
// only --help and --version, and Qt's standard options (-style, -platform, -session, -display,
// ...), which QApplication takes for itself. Anything else is refused before anything starts.
struct CommandLine
{
    enum class Action { Run, Help, Version, Refuse };

    Action action = Action::Run;
    QString output;           // for Help and Version: the text for standard output; for Refuse: for standard error
    int exitCode = 0;         // for every action but Run
    bool styleGiven = false;  // -style chose the look
    bool screenGiven = false; // -platform or -display chose where the program shows itself
    QString platformGiven;    // the value of -platform, if given

    // True when the program has nowhere to show a window: no display in the environment, no
    // platform chosen through QT_QPA_PLATFORM, and neither -platform nor -display given.
    bool noDisplay() const;
    // True when this start would have no window to show: no display (above), or Qt's offscreen or
    // minimal platform chosen through -platform or QT_QPA_PLATFORM.
    bool windowless() const;

    // args without the program's name.
    static CommandLine parse(const QStringList &args);
    static QString usage();
    // The text of --help after the usage line; what it says of the window depends on windowless.
    static QString helpText(bool windowless);
    // For one of Qt's standard options, how many arguments it takes, itself included (2 for
    // "-style Fusion", 1 for "-reverse" or "-style=Fusion"); 0 for anything else. Qt accepts them
    // with one dash or two.
    static int qtOptionLength(const QString &arg);

private:
    // Notes what a Qt option (with the argument that follows it) says about the display.
    void takeScreenOption(const QString &arg, const QString &value);
};
