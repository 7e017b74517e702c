// A deliberate mistake: a global class named like QXmpp's own client. The
// symbol guard's self-test expects to find it.
#include <QObject>

class QXmppClient : public QObject
{
    Q_OBJECT

public:
    explicit QXmppClient(QObject *parent = nullptr);
    ~QXmppClient() override;
};

QXmppClient::QXmppClient(QObject *parent)
    : QObject(parent)
{}

QXmppClient::~QXmppClient() = default;

#include "clash_fixture.moc"
