#pragma once

#include <QString>

// Every setting of the program, in memory. The fields are filled from the preferences file by
// MainModule::ReadPreferences (RemotePassword from the secret store) and written back by
// MainModule::WritePreferences.
class Prefs
{
public:
    int RemotePort = 0;
    QString RemoteAddress;
    bool AutoStart = false;
    int SMTPPort = 0;
    bool EnableSMTP = false;
    bool EnableHTTP = false;
    int HTTPPort = 0;
    QString LastFrom;
    bool DoLog = false;
    bool UseGrowl = false;
    bool SetDate = false;
    bool DebugMode = false;
    bool RemoteSSL = false;
    int RemoteType = 0; // 0 SSLv2, 1 SSLv23, 2 SSLv3, 3 TLSv1 (all connect with TLS 1.2 or later)
    QString RemoteUser;
    QString RemotePassword; // a secret: never logged, never written to a file
};
