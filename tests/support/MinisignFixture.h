#pragma once

// Keys and signatures made at test time by Debian's minisign, so that no
// secret key lies in the repository.

#include <cstdlib>
#include <string>

#include "TempDir.h"

namespace testing_support {

class MinisignFixture {
public:
    // A key pair without a password in `dir`, as `name`.pub and `name`.sec;
    // ok() is false when minisign is not installed.
    explicit MinisignFixture(const TempDir& dir, std::string name = "liste") : dir_(dir) {
        pub_ = dir.file(name + ".pub");
        sec_ = dir.file(name + ".sec");
        ok_ = Run("minisign -G -W -p '" + pub_ + "' -s '" + sec_ + "' >/dev/null 2>&1");
    }

    bool ok() const { return ok_; }
    // The public key's second line: the key as a settings value holds it.
    std::string publicKey() const {
        const std::string file = dir_.read(pub_.substr(dir_.path().size() + 1));
        const std::size_t line = file.find('\n');
        std::string key = file.substr(line + 1);
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
            key.pop_back();
        return key;
    }

    // Signs the file `file` of the folder into `file`.minisig (or `into`),
    // prehashed or in the legacy form, with `trusted` as trusted comment.
    bool sign(const std::string& file, const std::string& trusted, bool legacy = false,
              const std::string& into = {}) const {
        const std::string target = into.empty() ? dir_.file(file) + ".minisig" : dir_.file(into);
        return Run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec_ + "' -m '" +
                   dir_.file(file) + "' -x '" + target + "' -t '" + trusted + "' >/dev/null 2>&1");
    }

private:
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

    const TempDir& dir_;
    std::string pub_, sec_;
    bool ok_ = false;
};

}  // namespace testing_support
