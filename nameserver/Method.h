#pragma once

// How a run asks the servers, as the settings store it: section "Messung",
// key "Methode" ("ICMP" or "DNS") and key "Name", the name a DNS query asks
// for.

#include <string>
#include <string_view>

#include "Measurement.h"

namespace nameserver {

// A name every busy resolver has cached: one of the most asked-for names,
// stable for many years, whose answer is a CNAME and then addresses.
inline constexpr const char* kDefaultQueryName = "www.wikipedia.org";

// "DNS" in any letter case is the DNS query; anything else, even nothing,
// the ICMP echo.
net::Method MethodFromSetting(std::string_view text);
// The stored word for `method`.
const char* MethodSetting(net::Method method);
// The stored name, trimmed; the default for an empty one or one that cannot
// be asked for.
std::string QueryNameFromSetting(std::string_view text);

// What the settings file asks for.
net::Measurement StoredMeasurement(const std::string& settingsFile);

}  // namespace nameserver
