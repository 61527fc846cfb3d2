#pragma once

#include "core/Languages.h"
#include "core/MainModule.h"
#include "platform/TcpServer.h"

// The program's log as the local servers write their start-up lines to it.
inline TcpServer::Log serverLog()
{
    return {[](const QString &line) { MainModule::LogIt(line); }, Languages::XServerStart()};
}
