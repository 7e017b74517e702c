/*
 * Wraps QApplication around a QtLocalPeer parented to it: isRunning and sendMessage pass straight
 * to the peer, and each message the peer receives reaches messageReceived, where only "new
 * Mainwindow" calls newMainWindow.
 */
#include "qtsingleapplication.h"

#include "qtlocalpeer.h"

#include <QWidget>

QtSingleApplication::QtSingleApplication(const QString &appId, int &argc, char **argv)
    : QApplication(argc, argv)
    , m_peer(new QtLocalPeer(this, appId))
{
    connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning()
{
    return m_peer->isClient();
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_peer->sendMessage(message, timeout);
}

void QtSingleApplication::messageReceived(const QString &message)
{
    if (message == QLatin1String("new Mainwindow"))
        newMainWindow();
}

QWidget *QtSingleApplication::newMainWindow()
{
    return nullptr;
}

void QtSingleApplication::mainWindowClosed()
{
    // Runs as a slot: sender() names the window to drop, and the process exits once no window is
    // left.
    QWidget *window = qobject_cast<QWidget *>(sender());
    m_mainWindows.removeAll(window);
    if (m_mainWindows.isEmpty())
        QCoreApplication::exit(0);
}
