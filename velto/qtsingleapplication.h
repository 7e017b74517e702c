#ifndef VELTO_VELTO_QTSINGLEAPPLICATION_H
#define VELTO_VELTO_QTSINGLEAPPLICATION_H

#include <QApplication>
#include <QList>

class QtLocalPeer;

// The manager's application object: one per user, found by later launches
// through isRunning().
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(const QString &appId, int &argc, char **argv);

    bool isRunning();

public slots:
    bool sendMessage(const QString &message, int timeout = 5000);
    void messageReceived(const QString &message);
    virtual QWidget *newMainWindow();
    virtual void mainWindowClosed();

private:
    QtLocalPeer *m_peer = nullptr;
    QList<QWidget *> m_mainWindows;
};

#endif // VELTO_VELTO_QTSINGLEAPPLICATION_H
