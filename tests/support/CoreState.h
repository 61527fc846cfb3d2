#pragma once

#include "core/MainModule.h"
#include "support/TestSupport.h"

#include <QDir>

namespace testsupport {

// Starts the application state afresh with its data folder (and, when asked, its log file)
// inside home, the way start-up sets them. Returns the data folder, or an empty string when it
// could not be made.
inline QString freshDataFolder(const TempHome &home, bool withLog = true)
{
    MainModule::reset();
    const QString folder = home.dataFolder();
    if (!QDir().mkpath(folder))
        return {};
    MainModule::setDataFolder(folder);
    if (withLog)
        MainModule::setLogFile(folder + QStringLiteral("/Tessavar.log"));
    return folder;
}

} // namespace testsupport
