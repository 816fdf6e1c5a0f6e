#pragma once

// A NetworkManager profile as GetSettings hands it over, and what this
// program reads from it and changes in it: the DNS keys, and only those.

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <string>

#include "ConnectionDns.h"

namespace systemdns {

using Settings = QMap<QString, QVariantMap>;

ConnectionDns DnsOf(const Settings& settings);
// Whether the profile keeps its servers as text with names (dns-data).
bool TakesServerNames(const Settings& settings);
// `settings` with the DNS of `dns`; every other setting as it was.
Settings WithDns(Settings settings, const ConnectionDns& dns);
// `settings` without the deprecated keys that GetSettings adds for old
// clients and that, sent back, override their successors: the old address
// and route lists would make the daemon ignore address-data and route-data
// (and with them every route attribute), the MAC byte form its text form.
Settings Sendable(Settings settings);
// The first setting ("ipv4.route-data") that differs between `before` and
// `after` apart from the DNS keys and the activation time; "" when none does.
std::string ChangedBeyondDns(const Settings& before, const Settings& after);

}  // namespace systemdns
