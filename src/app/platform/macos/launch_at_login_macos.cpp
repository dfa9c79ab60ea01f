/*
 * Supplies what the LaunchAtLoginFile base asks of a macOS LaunchAgent: the per-user LaunchAgents
 * folder, a check that refuses executable paths XML cannot carry, and the property list bytes.
 * propertyList builds the whole document with a stream writer, so the label and path are escaped
 * as XML text.
 */
#include "platform/macos/launch_at_login_macos.h"

#include <QDir>
#include <QXmlStreamWriter>

LaunchAtLoginMacos::LaunchAtLoginMacos(QString appName, QString executablePath)
    : LaunchAtLoginFile(std::move(appName), std::move(executablePath))
{
}

QString LaunchAtLoginMacos::folder() const
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents");
}

QString LaunchAtLoginMacos::pathProblem() const
{
    // XML 1.0 cannot carry most control characters, not even escaped, and a
    // reader turns a carriage return in text into a line feed.
    for (const QChar c : executablePath()) {
        // Tab and line feed pass through as they are; any other code below 0x20, carriage return
        // included, is refused.
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
            return QStringLiteral("executable path has control characters");
    }
    // Empty means the path raised no problem.
    return {};
}

QByteArray LaunchAtLoginMacos::propertyList(const QString& label, const QString& executablePath)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    // The standard Apple plist DTD, written before the root element as a property list expects.
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("Label"));
    xml.writeTextElement(QStringLiteral("string"), label);
    // ProgramArguments (not a shell command line): the path is one argument.
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("ProgramArguments"));
    xml.writeStartElement(QStringLiteral("array"));
    // The writer escapes characters such as '&' and '<' in the path.
    xml.writeTextElement(QStringLiteral("string"), executablePath);
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RunAtLoad"));
    // RunAtLoad makes launchd start the program as soon as it loads the agent, which happens at
    // login.
    xml.writeEmptyElement(QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("LimitLoadToSessionType"));
    // Aqua limits the agent to graphical login sessions.
    xml.writeTextElement(QStringLiteral("string"), QStringLiteral("Aqua"));
    xml.writeEndElement(); // dict
    xml.writeEndElement(); // plist
    xml.writeEndDocument();
    return out;
}
