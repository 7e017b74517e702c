#include "messaging/messagecontext.h"

namespace {
const MessageContext *g_current = nullptr;
}

MessageContext::~MessageContext()
{
    if (g_current == this)
        g_current = nullptr;
}

void MessageContext::setCurrent(const MessageContext *context)
{
    g_current = context;
}

const MessageContext *MessageContext::current()
{
    return g_current;
}
