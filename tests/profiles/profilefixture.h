#ifndef VELTO_TESTS_PROFILES_PROFILEFIXTURE_H
#define VELTO_TESTS_PROFILES_PROFILEFIXTURE_H

#include "../directory/chartserver.h"
#include "fakeserverprocess.h"
#include "roundtrip.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmppclient.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// What the profile tests share: the fake company server with alice (the
// session's user) and bob, and the session's client signed in as alice.

inline QJsonObject profileServerScript()
{
    return QJsonObject{{"domain", "corp.test"},
        {"accounts",
            QJsonArray{QJsonObject{{"user", "alice"}, {"password", "secret"}},
                QJsonObject{{"user", "bob"}, {"password", "secret"}}}},
        // The session's own sign-in never reaches its end (its roster never
        // comes), so that it asks for no profiles beside the tests' own.
        {"replies",
            QJsonArray{QJsonObject{
                {"namespace", "jabber:iq:roster"}, {"type", "get"}, {"reply", QJsonArray()}}}}};
}

// A scripted answer to the get IQ of one namespace whose XML contains text.
inline QJsonObject answer(const char *ns, const QString &contains, const QByteArray &xml)
{
    return QJsonObject{{"namespace", ns}, {"type", "get"}, {"contains", contains},
        {"reply", QString::fromUtf8(xml)}, {"once", true}};
}

// A get of the namespace whose XML contains text is never answered.
inline QJsonObject swallow(const char *ns, const QString &contains)
{
    return QJsonObject{{"namespace", ns}, {"type", "get"}, {"contains", contains},
        {"reply", QJsonArray()}, {"once", true}};
}

// Every file below the folder, recursively.
inline QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Standard output of a program, or a null array when it could not run.
inline QByteArray runTool(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(veltotest::waitTimeout()))
        return QByteArray();
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAll();
}

// The folder the test rig made for this test: home, data, configuration
// and temporary folders all lie below it.
inline QString testRoot()
{
    return QDir(QDir::homePath() + "/..").canonicalPath();
}

// Every file that appeared below the test's root since before was listed
// lies inside the folder, and none is named after "evil".
inline void verifyNewFilesInside(const QStringList &before, const QString &folder)
{
    for (const QString &file : filesUnder(testRoot())) {
        if (!before.contains(file))
            QVERIFY2(file.startsWith(folder + "/"), qPrintable(file));
    }
    const QByteArray found = runTool("find", {testRoot(), "-name", "*evil*"});
    QVERIFY2(found.isEmpty(), found.constData());
}

// Well-formed for xmllint, and without an XML declaration.
inline void verifyCacheXml(const QString &path)
{
    int exitCode = -1;
    const QByteArray out = runTool("xmllint", {"--noout", path}, &exitCode);
    QVERIFY2(exitCode == 0, out.constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().startsWith("<?xml"));
}

#endif // VELTO_TESTS_PROFILES_PROFILEFIXTURE_H
