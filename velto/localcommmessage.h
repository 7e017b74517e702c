#ifndef VELTO_VELTO_LOCALCOMMMESSAGE_H
#define VELTO_VELTO_LOCALCOMMMESSAGE_H

#include <QByteArray>
#include <QMetaType>

// Message kinds exchanged with the instance programs; the sub-kinds of each
// belong to the command table of the manager.
enum LocalCommType {
    ShortcutType = 1,
    UpdateType = 2,
    ServiceType = 3,
};

// Sub-kinds of ShortcutType. The three hotkey codes are also the bits of the
// RegisterShortcuts reply.
enum ShortcutCommand {
    RegisterShortcuts = 1,
    GetMessageShortcut = 2,
    ShowMainPanelShortcut = 4,
    SnapShotShortcut = 8,
};

// Sub-kinds of UpdateType.
enum UpdateCommand {
    ManualUpdateCheck = 1,
};

// Sub-kinds of ServiceType.
enum ServiceCommand {
    QuitForUpdate = 1,
    VersionReport = 2,
    LoadGlobalSettings = 3,
    SaveGlobalSettings = 4,
    LoadAccounts = 5,
    SaveAccounts = 6,
    BindAccount = 7,
    QueryAccountBound = 8,
    UnbindAccount = 9,
};

// One message on the manager's local socket. On the wire it is a frame of
// four little-endian 32-bit integers (total frame length, type, subType,
// value) followed by the raw payload.
class LocalCommMessage
{
public:
    static constexpr int HeaderSize = 16;

    qint32 type() const { return m_type; }
    void setType(qint32 type) { m_type = type; }
    qint32 subType() const { return m_subType; }
    void setSubType(qint32 subType) { m_subType = subType; }
    qint32 value() const { return m_value; }
    void setValue(qint32 value) { m_value = value; }
    QByteArray payload() const { return m_payload; }
    void setPayload(const QByteArray &payload) { m_payload = payload; }

    QByteArray toByteArray() const;
    // The frame's first 16 bytes; the payload follows them as it is.
    QByteArray header() const;
    // Takes exactly one frame; a short frame or one whose length field does
    // not match its size leaves the message unchanged.
    void fromByteArray(const QByteArray &frame);

    bool operator==(const LocalCommMessage &other) const;
    bool operator!=(const LocalCommMessage &other) const { return !(*this == other); }

private:
    qint32 m_type = 0;
    qint32 m_subType = 0;
    qint32 m_value = 0;
    QByteArray m_payload;
};

Q_DECLARE_METATYPE(LocalCommMessage)

#endif // VELTO_VELTO_LOCALCOMMMESSAGE_H
