// The real runtime over a game whose tick stores what $probe answers, so tests see args as the
// game does.
#pragma once
#include "runtime_fixture.h"

#include <string>

inline const char *probe_game = R"(
$seen = []
$probe = nil
def tick args
  $seen << $probe.call(args) if $probe
end
)";

class ProbeGameFixture : public RuntimeFixture {
protected:
    // Boots the probe game and runs tick 0; host calls made now land before tick 1.
    void start()
    {
        boot(probe_game);
        steps(2);
        ASSERT_EQ(eval("Kernel.tick_count"), "0");
    }

    // Sets what the game records each tick and forgets earlier records.
    void probe(const std::string &body)
    {
        ASSERT_EQ(eval("$seen = []; $probe = lambda { |args| " + body + " }; nil"), "nil");
    }

    std::string seen() { return eval("r = $seen; $seen = []; r"); }
};
