/*
 * Moves whole files between disk and strings as raw bytes, lists a folder by name and runs the
 * Python reference script, so that tests can compare what the program reads and saves with what
 * plistlib makes of the same file.
 */
#pragma once

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace plisttest {

inline std::string readBytes(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

inline void writeBytes(const std::string &path, const std::string &data)
{
    QFile f(QString::fromStdString(path));
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data.data(), static_cast<qint64>(data.size()));
}

inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs the plistlib reference tool; returns its standard output, or fails the test.
inline std::string plisttool(const QStringList &args, const QByteArray &input = {})
{
    QByteArray out, err;
    const int rc = testsupport::runProgram(
        testsupport::systemPython(), QStringList{testsupport::sourcePath("tests/fixtures/plist/plisttool.py")} + args,
        &out, &err, 30000, input);
    // A failed run is recorded but its output is still returned.
    EXPECT_EQ(rc, 0) << err.toStdString();
    return out.trimmed().toStdString();
}

} // namespace plisttest
