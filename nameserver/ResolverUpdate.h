#pragma once

// The public list of encrypted resolvers as a source of the server list,
// taken only with a valid signature by the key of the settings and one
// no older than the last taken from the same source: a list from a mirror
// or through a proxy cannot bring resolvers of someone else's choosing, nor
// an old list back.

#include <string>
#include <string_view>

#include "ListUpdate.h"

namespace net {
class HttpFetcher;
}

namespace nameserver {

// Loads the list from `where` (a URL; a file otherwise; empty: the
// project's URL), its signature from the same place with ".minisig"
// appended, checks it with the key of `[Liste] Signaturschluessel=` in
// `settingsFile` (the project's key when none is set) and puts one line per
// stamp it can measure into the server list, merged or in its place as the
// dialog says; the section's name and the stamps' claims go into the
// resolvers' details beside it. Any failure leaves the list, the details
// and the settings as they were and the staging file empty, and the status
// line names the cause. True when the list was updated. File errors end the
// update with an exception, as the list update's do.
bool UpdateResolverList(UpdateDialog& dialog, net::HttpFetcher& fetcher, const std::string& where,
                        const std::string& settingsFile);

// Whether the source `where` is an address to fetch (http:// or https://)
// rather than a file.
bool IsWebAddress(std::string_view where);

// The settings' key under [Liste] that keeps the newest timestamp taken
// from `source`.
std::string TimestampSettingFor(const std::string& source);

}  // namespace nameserver
