#ifndef VELTO_CONTACTS_FLICKERHELPER_H
#define VELTO_CONTACTS_FLICKERHELPER_H

#include "core_global.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QTimer;
class QWidget;

// Makes names blink in a view: holds the user names that should blink and
// repaints the view on every tick while there are any. The view paints a
// name lit or dark by isUserNameFlicker() and the parity of flickerIndex().
class CORE_EXPORT FlickerHelper : public QObject
{
    Q_OBJECT

public:
    FlickerHelper(QWidget *view, QObject *parent);
    ~FlickerHelper() override;

    void addFlickerUserName(const QString &userName);
    void removeFlickerUserName(const QString &userName);
    void clearFlickerUsers();
    bool isUserNameFlicker(const QString &userName) const;

    // A new interval takes effect the next time blinking starts.
    void setFlickerInterval(int ms) { m_flickerInterval = ms; }
    int flickerInterval() const { return m_flickerInterval; }
    int flickerIndex() const { return m_flickerIndex; }

private slots:
    void flickerTimeout();

private:
    void startFlickering();
    void stopFlickering();
    bool isFlickering() const;

    // Views come and go with their windows; a destroyed one is never touched.
    QPointer<QWidget> m_view;
    QSet<QString> m_names;
    QTimer *m_timer;
    int m_flickerInterval = 200;
    int m_flickerIndex = 0;

    friend class tst_FlickerHelper;
};

#endif // VELTO_CONTACTS_FLICKERHELPER_H
