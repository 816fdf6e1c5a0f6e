/*
 * Builds the client that matches a run's method.
 */
#include "Measurement.h"

#include "dns/DnsQueryClient.h"
#include "icmp/IcmpEchoClient.h"

namespace net {

std::unique_ptr<RequestClient> CreateRequestClient(const Measurement& measurement) {
    if (measurement.method == Method::Dns)
        return CreateDnsQueryClient(measurement.queryName, measurement.authorityFile);
    // Every method but Dns ends here, with queryName and authorityFile ignored.
    return CreateIcmpEchoClient();
}

}  // namespace net
