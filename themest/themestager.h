#ifndef VELTO_THEMESTAGER_H
#define VELTO_THEMESTAGER_H

#include "themest_global.h"

#include <QObject>

// Process-wide skin manager. Finds the skin provider and applies skins.
class THEMEST_EXPORT ThemeStager : public QObject
{
    Q_OBJECT

public:
    static ThemeStager *instance();
    ~ThemeStager() override;

private:
    explicit ThemeStager(QObject *parent = nullptr);
};

#endif // VELTO_THEMESTAGER_H
