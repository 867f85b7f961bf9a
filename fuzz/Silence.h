#pragma once

#include <unistd.h>

#include <cstdio>

namespace zelfuzz {

// Runs library calls with stdout and stderr on a scratch file and stops the
// fuzzer when a call wrote anything there: the library prints nothing.
// Sanitizer reports keep going to the real stderr.
class Silence {
public:
    static Silence &Instance();

    template <typename Call>
    auto operator()(Call call) -> decltype(call())
    {
        Begin();
        auto result = call();
        End();
        return result;
    }

private:
    Silence();
    void Begin();
    void End();

    FILE *scratch_;
    int stdout_;
    int stderr_;
};

} // namespace zelfuzz
