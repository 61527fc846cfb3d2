/*
 * Runs the external tool on one file as both input and output, then judges the result by reading
 * the start of that file. convert() depends on looksLikeXmlPlist() and looksLikeBinaryPlist() for
 * its answer, and all reading goes through head(), which gives empty bytes for a file it cannot
 * open.
 */
#include "platform/PlistConverter.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

QByteArray head(const std::string &path, qint64 size)
{
    QFile f(QFile::decodeName(path.c_str()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(size);
}

} // namespace

template <> PlistConverter &Seam<PlistConverter>::real()
{
    static PlistutilConverter system;
    return system;
}

PlistutilConverter::PlistutilConverter(std::string program, int timeoutMs)
    : m_program(std::move(program)), m_timeoutMs(timeoutMs)
{}

bool PlistutilConverter::convert(const std::string &path, Format format)
{
    const QString name = QString::fromStdString(m_program);
    // A name with a slash is used as a path; findExecutable() gives an empty string when PATH has
    // no match.
    const QString program = name.contains(u'/') ? name : QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return false;
    const QString file = QFile::decodeName(path.c_str());
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(program, {QStringLiteral("-i"), file, QStringLiteral("-o"), file, QStringLiteral("-f"),
                         format == Format::Xml ? QStringLiteral("xml") : QStringLiteral("bin")});
    // The time limit applies to starting and to finishing separately, so a call can take up to
    // about twice m_timeoutMs.
    if (!proc.waitForStarted(m_timeoutMs))
        return false;
    if (!proc.waitForFinished(m_timeoutMs)) {
        proc.kill();
        // Gives the killed process a moment to end before proc is destroyed.
        proc.waitForFinished(1000);
        return false;
    }
    // The tool reports a failed conversion on its output with exit status 0: only the file tells.
    return format == Format::Xml ? looksLikeXmlPlist(path) : looksLikeBinaryPlist(path);
}

bool looksLikeBinaryPlist(const std::string &path)
{
    return head(path, 8) == "bplist00";
}

bool looksLikeXmlPlist(const std::string &path)
{
    // The tag may follow an XML declaration and a doctype, so more than the first bytes are
    // searched. The "bplist" test keeps out a binary list that merely contains the text "<plist".
    const QByteArray start = head(path, 4096);
    return !start.startsWith("bplist") && start.contains("<plist");
}
