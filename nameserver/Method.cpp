/*
 * Builds a measurement from three keys of one settings section; an unusable method or query name
 * silently falls back to a default, while the certificate path is passed on unchecked.
 */
#include "Method.h"

#include "Measurement.h"
#include "dns/DnsMessage.h"
#include "stage.h"

namespace nameserver {

net::Method MethodFromSetting(std::string_view text) {
    return stage::FoldCase(stage::TrimSpaces(text)) == "dns" ? net::Method::Dns : net::Method::Icmp;
}

// MethodFromSetting must read these words back: "DNS" matches after case folding, "ICMP" by
// falling through.
const char* MethodSetting(net::Method method) {
    return method == net::Method::Dns ? "DNS" : "ICMP";
}

std::string QueryNameFromSetting(std::string_view text) {
    std::string name = stage::TrimSpaces(text);
    return net::dns::IsQueryableName(name) ? name : kDefaultQueryName;
}

net::Measurement StoredMeasurement(const std::string& settingsFile) {
    net::Measurement measurement;
    measurement.method = MethodFromSetting(stage::ReadSetting(settingsFile, "Messung", "Methode"));
    measurement.queryName =
        QueryNameFromSetting(stage::ReadSetting(settingsFile, "Messung", "Name"));
    // A relative path names a file beside the settings file.
    std::string authorities =
        stage::TrimSpaces(stage::ReadSetting(settingsFile, "Messung", "Zertifikate"));
    const std::size_t slash = settingsFile.rfind('/');
    // With settings in "/etc/ns/a.ini", "ca.pem" becomes "/etc/ns/ca.pem". An empty value stays
    // empty instead of turning into the folder; without a slash in settingsFile the path stays
    // relative.
    if (!authorities.empty() && authorities.front() != '/' && slash != std::string::npos)
        authorities = settingsFile.substr(0, slash + 1) + authorities;
    measurement.authorityFile = authorities;
    return measurement;
}

}  // namespace nameserver
