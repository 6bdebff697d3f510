// The real runtime booted on a small game and past its first tick, with the start-up log
// drained: the starting point of the developer-tool tests.
#pragma once
#include <string>

#include "runtime_fixture.h"

class BootedGame : public RuntimeFixture {
protected:
    virtual std::string game() { return "def tick args\nend\n"; }

    void SetUp() override
    {
        RuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        boot(game());
        steps(2);
        logs();
    }
};
