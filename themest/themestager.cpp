#include "themestager.h"

ThemeStager *ThemeStager::instance()
{
    static ThemeStager *stager = new ThemeStager;
    return stager;
}

ThemeStager::ThemeStager(QObject *parent)
    : QObject(parent)
{}

ThemeStager::~ThemeStager() = default;
