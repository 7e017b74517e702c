/*
 * Writes the chart recursively. query() opens the namespaced <query><ents>, writeCompany starts
 * `fanout` top-level departments, and writeDept recurses down to depth `levels`, taking department
 * numbers from a counter shared by reference. Workers are dealt out to departments round-robin, by
 * worker index modulo deptCount(), so each worker below `workers` appears in exactly one
 * department. Every name and id is derived from an index, so repeated calls give identical output.
 */
#ifndef VELTO_TESTS_SUPPORT_ORGCHARTGENERATOR_H
#define VELTO_TESTS_SUPPORT_ORGCHARTGENERATOR_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamWriter>

// Writes a company's organisation chart as the company server sends it: the
// <query xmlns="jabber:iq:ent-struct"> of a structure result, with a
// department tree of `levels` levels of `fanout` departments each and the
// workers spread over every department, CJK names, and every
// `onlineEvery`-th worker signed in (0: nobody). Used by the scale tests and
// the chart benchmark; nothing is checked in.
struct OrgChart
{
    QString companyId = QStringLiteral("c1");
    QString domain = QStringLiteral("corp.test");
    int workers = 30000;
    int levels = 5;
    int fanout = 5;
    int onlineEvery = 3;

    static QString userName(int worker)
    {
        // Padded to five digits, so worker 42 becomes "u00042"; indexes above 99999 get more
        // digits.
        return QStringLiteral("u%1").arg(worker, 5, 10, QLatin1Char('0'));
    }
    static QString workerId(int worker) { return QStringLiteral("w%1").arg(worker); }
    // A CJK name of three characters, the same for a worker at every call.
    static QString workerName(int worker)
    {
        static const QString surnames = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗");
        static const QString given = QStringLiteral("伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平");
        // The surname is chosen by worker mod 20 and the two given characters by worker/7 and
        // worker/3, so worker 10 uses surname 10, then given characters 1 and 3.
        return QString(surnames.at(worker % surnames.size()))
            + given.at((worker / 7) % given.size()) + given.at((worker / 3) % given.size());
    }

    int deptCount() const
    {
        // Adds fanout^1 through fanout^levels, leaving out the company itself; the defaults give
        // 5+25+125+625+3125 = 3905.
        int total = 0;
        int width = 1;
        for (int level = 0; level < levels; ++level) {
            width *= fanout;
            total += width;
        }
        return total;
    }

    QByteArray query() const
    {
        QByteArray out;
        QXmlStreamWriter writer(&out);
        writer.writeStartElement(QStringLiteral("query"));
        writer.writeDefaultNamespace(QStringLiteral("jabber:iq:ent-struct"));
        writer.writeStartElement(QStringLiteral("ents"));
        writeCompany(writer);
        writer.writeEndElement();
        writer.writeEndElement();
        return out;
    }

    // The whole result, for a server that sends it as written.
    QByteArray iq(const QString &id, const QString &to) const
    {
        return "<iq type='result' id='" + id.toUtf8() + "' to='" + to.toUtf8() + "'>" + query()
            + "</iq>";
    }

private:
    void writeCompany(QXmlStreamWriter &writer) const
    {
        writer.writeStartElement(QStringLiteral("company"));
        writer.writeAttribute(QStringLiteral("id"), companyId);
        writer.writeAttribute(QStringLiteral("name"), QStringLiteral("示例科技有限公司"));
        writer.writeAttribute(QStringLiteral("code"), QStringLiteral("SL"));
        writer.writeStartElement(QStringLiteral("depts"));
        // Numbering is depth-first pre-order: d0 is the first top-level department and d1 its
        // first child.
        int next = 0;
        const int depts = deptCount();
        for (int i = 0; i < fanout; ++i)
            writeDept(writer, 1, next, depts);
        writer.writeEndElement();
        writer.writeEndElement();
    }

    void writeDept(QXmlStreamWriter &writer, int level, int &next, int depts) const
    {
        const int index = next++;
        writer.writeStartElement(QStringLiteral("dept"));
        writer.writeAttribute(QStringLiteral("id"), QStringLiteral("d%1").arg(index));
        writer.writeAttribute(QStringLiteral("name"), QStringLiteral("研发部%1").arg(index));
        // orderby cycles through 0 to 3.
        writer.writeAttribute(QStringLiteral("orderby"), QString::number(index % 4));
        writer.writeStartElement(QStringLiteral("workers"));
        // With the defaults, d0 gets workers 0, 3905, 7810 and so on, about eight per department.
        for (int worker = index; worker < workers; worker += depts)
            writeWorker(writer, worker);
        writer.writeEndElement();
        // Top-level departments are level 1, so the deepest departments sit at level `levels` and
        // have no <depts>.
        if (level < levels) {
            writer.writeStartElement(QStringLiteral("depts"));
            for (int i = 0; i < fanout; ++i)
                writeDept(writer, level + 1, next, depts);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }

    void writeWorker(QXmlStreamWriter &writer, int worker) const
    {
        writer.writeStartElement(QStringLiteral("worker"));
        writer.writeAttribute(QStringLiteral("workerid"), workerId(worker));
        writer.writeAttribute(QStringLiteral("name"), workerName(worker));
        writer.writeAttribute(QStringLiteral("id"), userName(worker));
        // With onlineEvery 3, workers 0, 3, 6 and so on are signed in; any positive value includes
        // worker 0.
        if (onlineEvery > 0 && worker % onlineEvery == 0) {
            writer.writeStartElement(QStringLiteral("presences"));
            writer.writeStartElement(QStringLiteral("presence"));
            writer.writeTextElement(QStringLiteral("status"), QStringLiteral("在线"));
            // Writes an empty <show/> element.
            writer.writeTextElement(QStringLiteral("show"), QString());
            writer.writeTextElement(
                QStringLiteral("jid"), userName(worker) + '@' + domain + QStringLiteral("/pc"));
            writer.writeEndElement();
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
};

#endif // VELTO_TESTS_SUPPORT_ORGCHARTGENERATOR_H
