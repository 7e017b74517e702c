#ifndef VELTO_SESSION_CORE_H
#define VELTO_SESSION_CORE_H

#include "core_global.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

class QFont;
class QXmlStreamWriter;
class QTextCharFormat;

// The root object of a signed-in session. For now it carries the helpers that
// the whole client shares: JIDs, per-user folders, digests, presence texts and
// icons, image and clipboard helpers, input validation, URLs and wrapping.
class CORE_EXPORT Core : public QObject
{
    Q_OBJECT

public:
    // The server names are settings of the deployment; nothing is built in.
    static QString xmppDomain();
    static void setXmppDomain(const QString &domain);
    static QString groupServiceHost();
    static void setGroupServiceHost(const QString &host);
    static QString roomServiceHost();
    static void setRoomServiceHost(const QString &host);

    static QString userNameToBareJid(const QString &userName);
    static bool isGroupJid(QString jid);
    static bool isRoomJid(QString jid);

    // Writes <name>value</name>, or <name/> when the value is empty: the
    // element is always there.
    static void helperToXmlAddTextElement(
        QXmlStreamWriter *writer, const QString &name, const QString &value);

    // Folders end with the platform separator and are created when missing.
    // An account name that cannot be a folder name gives empty paths.
    static QString settingsDir(const QString &accountName = QString());
    static QString accountsFileName();
    static QString databaseFileName(const QString &accountName);
    static QString vCardDir(const QString &accountName);
    static QString workerDir(const QString &accountName);
    static QString imageDir(const QString &accountName);
    static QString voiceDir(const QString &accountName);
    static QString roomAvatarDir(const QString &accountName);
    static QString tempDir(const QString &accountName);
    static QString appDir();
    static QString toolsDir();
    static QString soundDir();

    static QString md5(const QString &text);
    static QString getGuid();
    static QByteArray calculateXor(const QByteArray &data, const QByteArray &key);

    static QString fileSizeToString(qint64 size);
    static QString statusToStr(int status);
    static QString genderString(int gender);
    static QPixmap statusIcon(int status);

    static QImage grayImage(const QImage &image);
    static QImage getImageFromByteArray(const QByteArray &data);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    static QIcon fileIcon(const QString &suffix);

    static QString documentImagePath(const QTextCharFormat &format);
    static bool openDocumentImage(const QTextCharFormat &format);
    static bool copyImage(const QString &path);
    // Asks where to save a copy of the image; true only when it was written.
    static bool saveImage(const QString &path, const QString &suffix);
    static bool urlsContainsFiles(const QList<QUrl> &urls);

    static bool isValidMobile(const QString &text);
    static bool isValidEmail(const QString &text);
    static bool isValidPasswd(const QString &text);
    static bool isValidAccount(const QString &text);

    static int urlStartIndex(const QString &text, QString &prefix);
    static int urlEndIndex(const QString &text, int start);
    static bool isHttpUrl(const QString &text, const QString &prefix);

    static QString replacedNewLine(const QString &text, const QString &replacement);
    static QString wrapText(const QFont &font, const QString &text, int width);
};

#endif // VELTO_SESSION_CORE_H
