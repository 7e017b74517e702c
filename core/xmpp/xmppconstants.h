#ifndef VELTO_XMPP_XMPPCONSTANTS_H
#define VELTO_XMPP_XMPPCONSTANTS_H

// Every XML namespace the XMPP layer and the protocol managers read or write,
// spelled once. Namespaces compare as exact, case-sensitive strings.

namespace xmpp {

// RFC 6120 and RFC 6121
inline constexpr char ns_stream[] = "http://etherx.jabber.org/streams";
inline constexpr char ns_client[] = "jabber:client";
inline constexpr char ns_roster[] = "jabber:iq:roster";
inline constexpr char ns_tls[] = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr char ns_sasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr char ns_bind[] = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr char ns_stanza[] = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr char ns_stream_errors[] = "urn:ietf:params:xml:ns:xmpp-streams";
// RFC 3921
inline constexpr char ns_session[] = "urn:ietf:params:xml:ns:xmpp-session";
// XEP-0004: Data Forms
inline constexpr char ns_data[] = "jabber:x:data";
// XEP-0020: Feature Negotiation
inline constexpr char ns_feature_negotiation[] = "http://jabber.org/protocol/feature-neg";
// XEP-0030: Service Discovery
inline constexpr char ns_disco_info[] = "http://jabber.org/protocol/disco#info";
inline constexpr char ns_disco_items[] = "http://jabber.org/protocol/disco#items";
// XEP-0045: Multi-User Chat
inline constexpr char ns_muc[] = "http://jabber.org/protocol/muc";
inline constexpr char ns_muc_admin[] = "http://jabber.org/protocol/muc#admin";
inline constexpr char ns_muc_owner[] = "http://jabber.org/protocol/muc#owner";
inline constexpr char ns_muc_user[] = "http://jabber.org/protocol/muc#user";
// XEP-0047: In-Band Bytestreams
inline constexpr char ns_ibb[] = "http://jabber.org/protocol/ibb";
// XEP-0065: SOCKS5 Bytestreams
inline constexpr char ns_bytestreams[] = "http://jabber.org/protocol/bytestreams";
// XEP-0078: Non-SASL Authentication
inline constexpr char ns_auth[] = "jabber:iq:auth";
inline constexpr char ns_auth_feature[] = "http://jabber.org/features/iq-auth";
// XEP-0085: Chat State Notifications
inline constexpr char ns_chat_states[] = "http://jabber.org/protocol/chatstates";
// XEP-0091: Legacy Delayed Delivery
inline constexpr char ns_legacy_delayed_delivery[] = "jabber:x:delay";
// XEP-0092: Software Version
inline constexpr char ns_version[] = "jabber:iq:version";
// XEP-0095: Stream Initiation
inline constexpr char ns_stream_initiation[] = "http://jabber.org/protocol/si";
// XEP-0096: SI File Transfer
inline constexpr char ns_stream_initiation_file_transfer[] =
    "http://jabber.org/protocol/si/profile/file-transfer";
// XEP-0115: Entity Capabilities
inline constexpr char ns_capabilities[] = "http://jabber.org/protocol/caps";
// XEP-0138: Stream Compression
inline constexpr char ns_compress[] = "http://jabber.org/protocol/compress";
inline constexpr char ns_compress_feature[] = "http://jabber.org/features/compress";
// XEP-0153: vCard-Based Avatars
inline constexpr char ns_vcard_update[] = "vcard-temp:x:update";
// XEP-0184: Message Delivery Receipts
inline constexpr char ns_message_receipts[] = "urn:xmpp:receipts";
// XEP-0199: XMPP Ping
inline constexpr char ns_ping[] = "urn:xmpp:ping";
// XEP-0202: Entity Time
inline constexpr char ns_entity_time[] = "urn:xmpp:time";
// XEP-0203: Delayed Delivery
inline constexpr char ns_delayed_delivery[] = "urn:xmpp:delay";
// XEP-0224: Attention
inline constexpr char ns_attention[] = "urn:xmpp:attention:0";

// XEP-0054's namespace, carrying the company server's own short vCard layout.
inline constexpr char ns_vcard[] = "vcard-temp";

// The company server's own namespaces.
inline constexpr char ns_vcard_avatar[] = "vcard-avatar";
inline constexpr char ns_vcard_company[] = "vcard-company";
inline constexpr char ns_vcard_worker[] = "vcard-worker";
inline constexpr char ns_ent[] = "jabber:iq:ent";
inline constexpr char ns_ent_update[] = "jabber:iq:ent:update";
inline constexpr char ns_ent_struct[] = "jabber:iq:ent-struct";
inline constexpr char ns_ent_contacts[] = "jabber:iq:ent-contacts";
inline constexpr char ns_group_create[] = "jabber:iq:group:create";
inline constexpr char ns_group_get[] = "jabber:iq:group:get";
inline constexpr char ns_group_info[] = "jabber:iq:group:info";
inline constexpr char ns_group_member[] = "jabber:iq:group:member";
inline constexpr char ns_group_update[] = "jabber:iq:group:update";
inline constexpr char ns_group_updated[] = "jabber:iq:group:updated";
inline constexpr char ns_room_create[] = "jabber:iq:room:create";
inline constexpr char ns_room_get[] = "jabber:iq:room:get";
// In the company server's table, used by no request of ours.
inline constexpr char ns_room_info[] = "jabber:iq:room:info";
inline constexpr char ns_room_member[] = "jabber:iq:room:member";
inline constexpr char ns_room_update[] = "jabber:iq:room:update";
inline constexpr char ns_room_updated[] = "jabber:iq:room:updated";
inline constexpr char ns_oauth[] = "jabber:iq:oauth";
// Account binding; the company payload replaces the XEP-0077 one.
inline constexpr char ns_register[] = "jabber:iq:register";
// User search; the company payload replaces the XEP-0055 one.
inline constexpr char ns_search[] = "jabber:iq:search";
inline constexpr char ns_personal_settings[] = "jabber:iq:personal:settings";
inline constexpr char ns_contact_staff[] = "jabber:iq:contact-staff";
inline constexpr char ns_history_message[] = "jabber:iq:history-message";
inline constexpr char ns_stamps[] = "jabber:iq:stamps";

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCONSTANTS_H
