/*
 * Raises CAP_NET_RAW in the calling thread's effective set on construction and lowers it on
 * destruction, provided the construction was what raised it.
 */
#include "RawSocketRight.h"

#include <sys/capability.h>

namespace net {
namespace {

// Sets CAP_NET_RAW in the effective set to `value`; whether that changed it.
bool SetEffective(cap_flag_value_t value) {
    cap_t caps = ::cap_get_proc();
    if (caps == nullptr)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    ::cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted);
    ::cap_get_flag(caps, CAP_NET_RAW, CAP_EFFECTIVE, &effective);
    bool changed = false;
    // A right already at the wanted value counts as unchanged, so a process that started with it
    // effective keeps it after the destructor.
    if (permitted == CAP_SET && effective != value) {
        const cap_value_t raw = CAP_NET_RAW;
        changed =
            ::cap_set_flag(caps, CAP_EFFECTIVE, 1, &raw, value) == 0 && ::cap_set_proc(caps) == 0;
    }
    ::cap_free(caps);
    return changed;
}

}  // namespace

RawSocketRight::RawSocketRight() : raised_(SetEffective(CAP_SET)) {}

RawSocketRight::~RawSocketRight() {
    if (raised_)
        SetEffective(CAP_CLEAR);
}

}  // namespace net
