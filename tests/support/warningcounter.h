#ifndef VELTO_TESTS_SUPPORT_WARNINGCOUNTER_H
#define VELTO_TESTS_SUPPORT_WARNINGCOUNTER_H

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testing {

// Keeps, while it lives, the warnings that contain a text (an empty text
// takes every warning), from any thread; every message still goes on to the
// handler before it (QTest's, so that QTest::ignoreMessage() keeps working).
// One at a time.
class WarningCounter
{
public:
    explicit WarningCounter(const QString &text)
        : m_text(text)
    {
        current() = this;
        m_previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    WarningCounter(const WarningCounter &) = delete;
    WarningCounter &operator=(const WarningCounter &) = delete;

    int count() const { return texts().size(); }
    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_texts.clear();
    }

private:
    static WarningCounter *&current()
    {
        static WarningCounter *counter = nullptr;
        return counter;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        WarningCounter *self = current();
        if (!self)
            return;
        if (type == QtWarningMsg && message.contains(self->m_text)) {
            QMutexLocker lock(&self->m_mutex);
            self->m_texts.append(message);
        }
        if (self->m_previous)
            self->m_previous(type, context, message);
    }

    QString m_text;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
};

} // namespace testing

#endif // VELTO_TESTS_SUPPORT_WARNINGCOUNTER_H
