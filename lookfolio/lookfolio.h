#ifndef VELTO_LOOKFOLIO_LOOKFOLIO_H
#define VELTO_LOOKFOLIO_LOOKFOLIO_H

#include "skinsinterface.h"

#include <QMap>
#include <QObject>

// The skin provider: knows the skin sets of the embedded index, loads one set
// at a time and turns the skin of a dialog key into a Qt style sheet. Built
// as the root object of the skin plug-in, and compiled straight into the
// manager program, which creates it itself.
class Lookfolio : public QObject, public SkinsInterface
{
    Q_OBJECT
#ifdef LOOKFOLIO_PLUGIN
    Q_PLUGIN_METADATA(IID SkinsInterface_iid FILE "lookfolio.json")
#endif
    Q_INTERFACES(SkinsInterface)

public:
    explicit Lookfolio(QObject *parent = nullptr);
    ~Lookfolio() override;

    QStringList skinIds() const override;
    bool setSkin(const QString &id) override;
    _WidgetSkin widgetSkin(const QString &key) const override;
    QString widgetStyleSheet(const QString &key) const override;

    virtual QString buildStyleSheet(const _WidgetSkin &skin) const;
    virtual bool loadSkinDefinition(const QString &defFile);

    Q_INVOKABLE WidgetSkin parseSkinFile(QString fileName);

private:
    QMap<QString, QString> skinDefFiles;
    QMap<QString, _WidgetSkin> widgetSkins;
};

#endif // VELTO_LOOKFOLIO_LOOKFOLIO_H
