/*
 * Edits the calling thread's capability sets by reading them from the kernel, clearing bits and
 * writing them back. The scoped guard touches only the effective set and remembers its old words
 * for the destructor, while the permanent variant clears the permitted and inheritable sets too.
 */
#include "Capabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {
namespace {

// Version 3 of the interface spreads each set over two 32-bit words, hence the array of two. Pid 0
// means the calling thread.
bool GetCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutCapabilities::WithoutCapabilities(std::initializer_list<int> capabilities) {
    __user_cap_data_struct data[2]{};
    if (!GetCaps(data))
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    // Capability 2 is bit 2 of word 0, and 38 would be bit 6 of word 1. The permitted set stays as
    // it is, which is what lets the destructor raise the bits again.
    for (const int cap : capabilities)
        data[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = SetCaps(data);
}

WithoutCapabilities::~WithoutCapabilities() {
    if (!changed_)
        return;
    __user_cap_data_struct data[2]{};
    if (!GetCaps(data))
        return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    SetCaps(data);
}

void DropCapabilitiesForGood(std::initializer_list<int> capabilities) {
    __user_cap_data_struct data[2]{};
    if (!GetCaps(data))
        return;
    for (const int cap : capabilities) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    SetCaps(data);
}

bool HasEffectiveCapability(int capability) {
    __user_cap_data_struct data[2]{};
    return GetCaps(data) && (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Returned without a copy, so the rights are restored just once, when the caller's object ends.
WithoutCapabilities WithFilePermissionsEnforced() {
    return WithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

}  // namespace testing_support
