#include "media/httpmediahelper.h"

#include <QtTest>

class TestHttpMediaHelper : public QObject
{
    Q_OBJECT

private slots:
    void serviceUrl_data();
    void serviceUrl();
    void leafName_data();
    void leafName();
};

// The host setting may carry a base path; values keep their delimiters inside
// one query value; only http and https hosts are used.
void TestHttpMediaHelper::serviceUrl_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("url"); // empty: refused

    QTest::newRow("plain") << "http://files.test"
                           << "/img/a.png"
                           << "x" << QByteArray("http://files.test/img/a.png?k=x");
    QTest::newRow("https with port and base path")
        << "https://files.test:8443/cache/"
        << "/QTService/"
        << "1,2" << QByteArray("https://files.test:8443/cache/QTService/?k=1,2");
    QTest::newRow("delimiters in path and value")
        << "http://files.test"
        << "/img/a b#?.png"
        << "a&b=c+d #e?"
        << QByteArray("http://files.test/img/a%20b%23%3F.png?k=a%26b%3Dc%2Bd%20%23e%3F");
    QTest::newRow("non-ASCII value") << "http://files.test"
                                     << "/x" << QString::fromUtf8("语音")
                                     << QByteArray("http://files.test/x?k=%E8%AF%AD%E9%9F%B3");
    QTest::newRow("ftp host") << "ftp://files.test"
                              << "/img/a.png"
                              << "x" << QByteArray();
    QTest::newRow("file host") << "file:///srv/"
                               << "/img/a.png"
                               << "x" << QByteArray();
    QTest::newRow("no host set") << ""
                                 << "/img/a.png"
                                 << "x" << QByteArray();
}

void TestHttpMediaHelper::serviceUrl()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(QByteArray, url);
    if (url.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("caller: refused service host"));
    const QUrl result =
        HttpMediaHelper::serviceUrl(QUrl(host), path, {{QStringLiteral("k"), value}}, "caller");
    QCOMPARE(result.toEncoded(), url);
}

// Peer-given names are cut to their last component or refused.
void TestHttpMediaHelper::leafName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("leaf"); // empty: refused
    QTest::newRow("bare") << "clip.amr"
                          << "clip.amr";
    QTest::newRow("unix path") << "/etc/passwd"
                               << "passwd";
    QTest::newRow("windows path") << "C:\\Users\\x\\a.png"
                                  << "a.png";
    QTest::newRow("climbing") << "../../a.png"
                              << "a.png";
    QTest::newRow("delimiters kept") << "a&b #c?.png"
                                     << "a&b #c?.png";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot after path") << "x/.."
                                        << "";
    QTest::newRow("trailing separator") << "x/"
                                        << "";
    QTest::newRow("newline") << "a\nb"
                             << "";
    QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << "";
}

void TestHttpMediaHelper::leafName()
{
    QFETCH(QString, name);
    QFETCH(QString, leaf);
    if (leaf.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^caller: refused file name"));
    QCOMPARE(HttpMediaHelper::leafName(name, "caller"), leaf);
}

QTEST_APPLESS_MAIN(TestHttpMediaHelper)
#include "tst_httpmediahelper.moc"
