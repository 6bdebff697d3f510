// The runtime's method_missing users reached through send as well as by a plain call: Hash
// accessors made on first use, open and strict entities, nil punning, the error reports and
// Loom's forwarding to the runtime. A send that lands in method_missing must hand it the same
// name and arguments as the plain call.
#include "runtime_fixture.h"

namespace {

class MethodMissingSend : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\nend\n");
        steps(2);
        eval("$boss = $args.state.new_entity_strict(:boss, hp: 30)");
        eval("$args.state.player = { hp: 1 }");
    }
};

struct send_case {
    const char *plain;     // the call written out
    const char *via_send;  // the same call through send, on names not used before
    const char *expected;  // what both answer, or the start of what both raise
};

TEST_F(MethodMissingSend, SendReachesMethodMissingWithTheCallsNameAndArguments)
{
    const send_case cases[] = {
        // Hash accessors, made on first use.
        {"{ mm_a: 3 }.mm_a", "{ mm_b: 3 }.send(:mm_b)", "3"},
        {"h = {}; h.mm_c = 4; [h[:mm_c], h.mm_c]", "h = {}; h.send(:mm_d=, 4); [h[:mm_d], h.send(:mm_d)]", "[4, 4]"},
        {"{}.mm_e(1, 2)", "{}.send(:mm_e, 1, 2)", "RuntimeError: * ERROR: :mm_e method missing on ~Hash~"},
        // Open entities: readers and writers made on first use, nil punning on unset ones.
        {"s = $args.state; s.mm_f = 5; s.mm_f", "s = $args.state; s.send(:mm_g=, 5); s.send(:mm_g)", "5"},
        {"s = $args.state; s.mm_h.deep = 6; s.mm_h.deep", "s = $args.state; s.send(:mm_i).send(:deep=, 6); s.mm_i.deep", "6"},
        {"$args.state.mm_j!", "$args.state.send(:mm_j!)", "RuntimeError: * ERROR: :mm_j! method missing on ~Loom::OpenEntity~"},
        // The error reports of strict entities, args and plain objects.
        {"$boss.mana", "$boss.send(:mana)", "RuntimeError: * ERROR:\nThe *strict* entity with name :boss doesn't have the property mana."},
        {"$args.player", "$args.send(:player)", "RuntimeError: * ERROR: :player method missing on ~Loom::Args~.\nDid you forget ~.state~ before ~.player~?"},
        {"Object.new.mm_k(7)", "Object.new.send(:mm_k, 7)", "RuntimeError: * ERROR:\nUndefined method mm_k for "},
        // A module names itself, not Module.
        {"Loom::Geometry.mm_l", "Geometry.send(:mm_l)", "RuntimeError: * ERROR: :mm_l method missing on ~Loom::Geometry~."},
        // Loom forwards to the runtime object and to its class, arguments included.
        {"Loom.parse_cli_argument_i('mygame --speed 3', :speed)", "Loom.send(:parse_cli_argument, 'mygame --speed 3', :speed).to_i", "3"},
        {"Loom.seed == $loom.seed", "Loom.send(:get_game_id) == $loom.get_game_id", "true"},
    };
    for (const send_case &c : cases) {
        std::string plain = eval(c.plain);
        std::string via_send = eval(c.via_send);
        EXPECT_EQ(plain.rfind(c.expected, 0), 0u) << c.plain << "\n" << plain;
        EXPECT_EQ(via_send.rfind(c.expected, 0), 0u) << c.via_send << "\n" << via_send;
    }
}

// The reports name the arguments of the call; through send they must be the call's own.
TEST_F(MethodMissingSend, ErrorReportsShowTheArgumentsGivenThroughSend)
{
    std::string report = eval("{}.send(:mm_l, 1, :two)");
    EXPECT_NE(report.find("\n** Arguments: [1, :two]"), std::string::npos) << report;
    std::string entity = eval("$args.state.send(:mm_m, 1, 2, 3)");
    EXPECT_EQ(entity.rfind("RuntimeError: * ERROR: :mm_m method missing on ~Loom::OpenEntity~", 0), 0u) << entity;
    EXPECT_NE(entity.find("\n** Arguments: [1, 2, 3]"), std::string::npos) << entity;
}

}  // namespace
