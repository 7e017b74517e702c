#ifndef VELTO_MESSAGING_MESSAGECONTEXT_H
#define VELTO_MESSAGING_MESSAGECONTEXT_H

#include "core_global.h"

#include "messaging/chatmessage.h"

#include <QString>

// What the message kinds need to know of the signed-in session: the server's
// clock offset, the user's own chat style, the user's voice folder and the
// download address named in the emoticon fallback sentence. The session object
// installs itself as the current context; without one, stamps are taken as
// they come, plain messages keep their constructed style, no image is taken
// for a voice clip and the address is empty.
class CORE_EXPORT MessageContext
{
public:
    virtual ~MessageContext();

    // Client time minus server time at binding, in milliseconds.
    virtual qint64 serverTimeOffset() const = 0;
    virtual ChatMessage::_ChatStyle chatTextStyle() const = 0;
    virtual QString voiceDir() const = 0;
    virtual QString downloadSite() const = 0;

    // Not owned; the session clears it (passes null) before it goes away.
    static void setCurrent(const MessageContext *context);
    static const MessageContext *current();
};

#endif // VELTO_MESSAGING_MESSAGECONTEXT_H
