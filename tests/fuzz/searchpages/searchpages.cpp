// Search pages are read from their bytes on the parse thread; walked as a
// DOM, element by element as the page's form describes it, they must read
// alike.

#include "contacts/searchiq.h"
#include "domwalk.h"

namespace {

// Flattens a page into bytes so that the two readings can be compared as byte strings. The first
// line holds recommend/account and current/rows/total, followed by one line per user.
QByteArray describe(const SearchIq::Page &page)
{
    QByteArray said = page.recommend.toUtf8() + "/" + page.account.toUtf8() + " "
        + QByteArray::number(page.currentPage) + "/" + QByteArray::number(page.rowsOfPage) + "/"
        + QByteArray::number(page.totalRows) + ":\n";
    for (const SearchUserFields &user : page.users) {
        // The field order is fixed and every field gets its "|" even when empty, so a value cannot
        // slide into its neighbour's place. For example, an empty nickname gives "id|jid||...".
        for (const QString *field : {&user.id, &user.jid, &user.nickname, &user.gender,
                 &user.avatarId, &user.avatarType, &user.birthday, &user.signature, &user.presence,
                 &user.province, &user.city, &user.tradeName, &user.friendsCount})
            said += field->toUtf8() + "|";
        // The avatar is written as hex, so binary bytes such as a newline cannot split a user's
        // line.
        said += user.avatar.toHex() + "\n";
    }
    return said;
}

using veltofuzz::child;

// Takes six fields from the user's attributes and the rest from child elements. A repeated child
// overwrites the earlier one, and children of any other name are skipped.
SearchUserFields walkUser(const QDomElement &user)
{
    SearchUserFields read;
    read.id = user.attribute("id");
    read.jid = user.attribute("jid");
    read.nickname = user.attribute("nickname");
    read.presence = user.attribute("presence");
    read.gender = user.attribute("gender");
    read.tradeName = user.attribute("tradename");
    for (QDomElement field = user.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement()) {
        const QString name = field.localName();
        if (name == "birthday")
            read.birthday = field.text();
        else if (name == "province")
            read.province = field.text();
        else if (name == "city")
            read.city = field.text();
        else if (name == "signature")
            read.signature = field.text();
        else if (name == "friendscount")
            read.friendsCount = field.text();
        else if (name == "avatar") {
            read.avatarId = field.attribute("id");
            read.avatarType = child(field, "type").text();
            // Decodes the binval text so that it compares with the parse thread's avatar bytes
            // through the same hex form.
            read.avatar = QByteArray::fromBase64(child(field, "binval").text().toLatin1());
        }
    }
    return read;
}

// Only <search> and <users> under <query> are read. When either appears twice, the later one's
// values win.
SearchIq::Page walk(const QDomElement &iq)
{
    SearchIq::Page page;
    const QDomElement query = child(iq, "query");
    for (QDomElement part = query.firstChildElement(); !part.isNull();
         part = part.nextSiblingElement()) {
        if (part.localName() == "search") {
            page.recommend = child(part, "recommend").text();
            page.account = child(part, "account").text();
        } else if (part.localName() == "users") {
            // A missing or non-numeric attribute reads as 0, since toInt() fails to 0.
            page.currentPage = part.attribute("currentpage").toInt();
            page.rowsOfPage = part.attribute("rowsofpage").toInt();
            page.totalRows = part.attribute("totalrows").toInt();
            // Clearing first means only the last <users> element's users remain, matching how its
            // counts overwrite.
            page.users.clear();
            for (QDomElement user = child(part, "user"); !user.isNull();
                 user = child(part, "user", user))
                page.users.append(walkUser(user));
        }
    }
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    veltofuzz::checkAgainstDom(
        veltofuzz::bytes(data, size), "searchpages", &SearchIq::readPage, &describe, &walk);
    return 0;
}
