#pragma once

#include <initializer_list>

namespace testing_support {

// Takes capabilities out of this thread's effective set and puts them back at
// the end, so that even root meets file permissions or lacks raw sockets.
class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> capabilities);
    ~WithoutCapabilities();
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    unsigned int saved_[2] = {0, 0};
    bool changed_ = false;
};

// Takes capabilities out of this thread's permitted and effective sets for
// good, as for a user who never had them: a program may raise a right that
// is still permitted (as Lumidra does for its raw socket), not one that is
// gone. For forked test children.
void DropCapabilitiesForGood(std::initializer_list<int> capabilities);

// Whether `capability` is in this thread's effective set.
bool HasEffectiveCapability(int capability);

// Root without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH: file modes apply.
WithoutCapabilities WithFilePermissionsEnforced();

}  // namespace testing_support
