#include "lookfolio.h"

Lookfolio::Lookfolio(QObject *parent)
    : QObject(parent)
{}

QStringList Lookfolio::skinIds() const
{
    return {};
}

bool Lookfolio::setSkin(const QString &)
{
    return false;
}

QString Lookfolio::widgetStyleSheet(const QString &) const
{
    return {};
}
