/*
 * Tracks the user names that should blink and drives one timer that, while any name is held,
 * counts ticks and repaints the view. The view reads the counter and the set when it paints. The
 * first name added starts the timer, and removing the last one stops it.
 */
#include "contacts/flickerhelper.h"

#include <QTimer>
#include <QWidget>

#include <limits>

FlickerHelper::FlickerHelper(QWidget *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &FlickerHelper::flickerTimeout);
}

FlickerHelper::~FlickerHelper() = default;

void FlickerHelper::addFlickerUserName(const QString &userName)
{
    if (userName.isEmpty())
        return;
    m_names.insert(userName);
    // Only the step from empty to one name starts the timer; duplicates and further names leave it
    // running as it is.
    if (m_names.size() == 1)
        startFlickering();
}

void FlickerHelper::removeFlickerUserName(const QString &userName)
{
    if (!m_names.remove(userName))
        return;
    if (!isFlickering())
        stopFlickering();
}

void FlickerHelper::clearFlickerUsers()
{
    m_names.clear();
    stopFlickering();
}

bool FlickerHelper::isUserNameFlicker(const QString &userName) const
{
    return m_names.contains(userName);
}

void FlickerHelper::startFlickering()
{
    if (!m_timer->isActive())
        m_timer->start(m_flickerInterval);
}

void FlickerHelper::stopFlickering()
{
    if (m_timer->isActive())
        m_timer->stop();
}

bool FlickerHelper::isFlickering() const
{
    return !m_names.isEmpty();
}

void FlickerHelper::flickerTimeout()
{
    // A tick that arrives after the view is gone or the set has emptied leaves the index
    // unchanged.
    if (!m_view || !isFlickering())
        return;
    // The index only counts ticks; past the largest int it starts again at 1.
    if (m_flickerIndex == std::numeric_limits<int>::max())
        m_flickerIndex = 0;
    ++m_flickerIndex;
    m_view->update();
}
