/*
 * Builds and reads the binding iq: a Set addressed to the given JID that carries the user and
 * worker credentials in a query of the register namespace, and whose reply may hold an error code
 * and text inside that query. setBindData() has to be called before the iq is written; parsing
 * fills only the error fields.
 */
#include "session/bindiq.h"

#include "session/core.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QXmlStreamWriter>

BindIq::BindIq(const QString &jid)
    : QXmppIq(QXmppIq::Set)
{
    setTo(jid);
}

bool BindIq::isBindIq(const QDomElement &element)
{
    // Recognised by the namespace of the first query child, whatever the iq's type.
    return element.firstChildElement(QStringLiteral("query")).namespaceURI()
        == QLatin1String(xmpp::ns_register);
}

void BindIq::setBindData(const QString &workerAccount, const QString &workerPassword,
    const QString &userAccount, const QString &userPassword, bool needCreate)
{
    m_workerAccount = workerAccount;
    m_workerPassword = workerPassword;
    m_userAccount = userAccount;
    m_userPassword = userPassword;
    m_needCreate = needCreate;
}

void BindIq::parseElementFromChild(const QDomElement &element)
{
    // With no error element the code comes out empty, which callers read as no binding error.
    const QDomElement error = element.firstChildElement(QStringLiteral("query"))
                                  .firstChildElement(QStringLiteral("error"));
    m_errorCode = error.attribute(QStringLiteral("errorCode"));
    m_errorText = error.text();
}

void BindIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    // Only a Set writes the payload; a parsed reply of any other type writes no query.
    if (type() != QXmppIq::Set)
        return;
    writer->writeStartElement(QStringLiteral("query"));
    writer->writeAttribute(QStringLiteral("xmlns"), QLatin1String(xmpp::ns_register));
    writer->writeStartElement(QStringLiteral("user"));
    writer->writeAttribute(QStringLiteral("needcreate"),
        m_needCreate ? QStringLiteral("true") : QStringLiteral("false"));
    Core::helperToXmlAddTextElement(writer, QStringLiteral("useraccount"), m_userAccount);
    Core::helperToXmlAddTextElement(writer, QStringLiteral("password"), m_userPassword);
    writer->writeEndElement();
    writer->writeStartElement(QStringLiteral("worker"));
    Core::helperToXmlAddTextElement(writer, QStringLiteral("workeraccount"), m_workerAccount);
    Core::helperToXmlAddTextElement(writer, QStringLiteral("password"), m_workerPassword);
    writer->writeEndElement();
    writer->writeEndElement();
}
