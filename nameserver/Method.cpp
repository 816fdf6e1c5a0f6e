#include "Method.h"

#include "Measurement.h"
#include "dns/DnsMessage.h"
#include "stage.h"

namespace nameserver {

net::Method MethodFromSetting(std::string_view text) {
    return stage::FoldCase(stage::TrimSpaces(text)) == "dns" ? net::Method::Dns : net::Method::Icmp;
}

const char* MethodSetting(net::Method method) {
    return method == net::Method::Dns ? "DNS" : "ICMP";
}

std::string QueryNameFromSetting(std::string_view text) {
    std::string name = stage::TrimSpaces(text);
    return net::dns::IsQueryableName(name) ? name : kDefaultQueryName;
}

net::Measurement StoredMeasurement(const std::string& settingsFile) {
    return {MethodFromSetting(stage::ReadSetting(settingsFile, "Messung", "Methode")),
            QueryNameFromSetting(stage::ReadSetting(settingsFile, "Messung", "Name"))};
}

}  // namespace nameserver
