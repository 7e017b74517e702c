#!/bin/sh
# Fails when a reader of outside bytes is used outside the gate that the
# README's table "Where outside input enters" names for its kind: a reader
# beside a gate skips the gate's bounds. Each line found says which gate to
# call instead.
#
# usage: scripts/check-gates.sh
set -eu
cd "$(dirname "$0")/.."

status=0
hits=$(mktemp)
trap 'rm -f "$hits"' EXIT

# check <pattern> <gate to call instead> <files where the pattern belongs...>
# (CHECK_SKIP: lines that match the pattern but are no reader)
check() {
    pattern=$1
    gate=$2
    shift 2
    git grep -nE "$pattern" -- core velto themest lookfolio \
        | grep -vE "${CHECK_SKIP:-^$}" >$hits || true
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        text=${rest#*:}
        # Comments may name a reader.
        case $(printf '%s' "$text" | sed 's/^[[:space:]]*//') in
            //*|\**) continue ;;
        esac
        allowed=no
        for gateFile in "$@"; do
            [ "$file" = "$gateFile" ] && allowed=yes
        done
        if [ $allowed = no ]; then
            echo "check-gates: ${file}:${rest%%:*}: reads outside bytes beside its gate: call $gate instead" >&2
            status=1
        fi
    done <$hits
}

# The skins are read from the plug-in's own resources.
CHECK_SKIP='presence\.setContent|void setContent'
check 'setContent\(' \
    'FileUtils::parseDocument (core/session/fileutils.cpp)' \
    core/session/fileutils.cpp core/session/fileutils.h lookfolio/lookfolio.cpp
CHECK_SKIP=

check 'QXmlStreamReader|QXmlSimpleReader|QXmlInputSource' \
    'FileUtils::parseDocument (core/session/fileutils.cpp) for a document, or a raw-route reader (core/xmpp/rawiq.h) for an IQ' \
    core/session/fileutils.cpp core/session/fileutils.h core/xmpp/xmppstream.cpp core/xmpp/rawiq.h \
    core/xmpp/xmppclientextension.h core/xmpp/xmpprostermanager.cpp \
    core/directory/profilecachemanager.cpp core/directory/profilecachemanager.h \
    core/directory/stampsiq.cpp core/directory/stampsiq.h core/directory/stampsmanager.cpp \
    core/directory/entstructparsethread.cpp core/directory/entstructcompanynode.cpp \
    core/directory/entstructcompanynode.h core/directory/entstructdeptnode.cpp \
    core/directory/entstructdeptnode.h core/directory/entstructworkernode.cpp \
    core/directory/entstructworkernode.h core/directory/avatariq.cpp core/contacts/teammemberiq.h \
    core/contacts/roomgetiq.cpp core/contacts/searchiq.cpp \
    core/directory/companyinfoiq.cpp

# The update dialog's animation is one of our own resources.
check 'QImageReader|QMovie|loadFromData|QImage::fromData' \
    'ImageUtils (core/pictures/imageutils.cpp)' \
    core/pictures/imageutils.cpp core/pictures/imageutils.h \
    velto/update/dialogupdate.cpp velto/update/dialogupdate.h

# Nothing reads a Qt-serialised stream from outside: a frame or a file of
# ours is read field by field, with its bounds.
check 'QDataStream' 'a reader of the frame or file that bounds each field'

# Every HTTP answer is read through the one fetch, which bounds it before the
# connection opens; Qt's access manager reads on a thread of its own meanwhile.
check 'QNetworkAccessManager *[*(:]|QNetworkAccessManager::(get|post|put|sendCustomRequest)' \
    'HttpFetcher (core/media/httpfetcher.cpp)' \
    core/media/httpfetcher.cpp

exit $status
