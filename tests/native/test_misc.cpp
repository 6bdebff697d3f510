// FFI::Misc, MRB and FFI::CPtr in the real runtime.
#include "test_ffi_vm.h"

#include "host/cptr.h"
#include "platform/platform.h"

// Runs short Ruby snippets against the host's native bindings and compares the inspect text of
// each answer, or the "Class: message" text of what it raised. The globals $m and $r made in SetUp
// serve the snippets of a test, and state left by one snippet is visible to later ones, so row
// order matters. Effects that give no return value are read back from the engine log, the
// environment, a saved file or a global. The pointer test leaves Ruby and calls the C++ helpers
// directly.
class Misc : public FfiHubVm {
protected:
    void SetUp() override
    {
        FfiHubVm::SetUp();
        eval("$m = FFI::Misc.new; $r = FFI::MRB.new");
        logs();
    }
};

TEST_F(Misc, Cvars)
{
    // Rows build on each other: a cvar must be registered before it can be read back. Values go in
    // as strings and come out in the registered type, so '-7' as int reads as -7 and 'true' as
    // bool reads as true. The "&& false" row only shows that setting an unregistered name doesn't
    // raise; the row after it uses a different name, which that call has not touched.
    expect_table({
        {"$m.cvar_register('game.speed', 'help', 'float', '1.5')", "true"},
        {"$m.cvar_get('game.speed')", "1.5"},
        {"[$m.cvar_register('t.i', 'h', 'int', '-7'), $m.cvar_register('t.u', 'h', 'uint', '7'),"
         " $m.cvar_register('t.b', 'h', 'bool', 'true'), $m.cvar_register('t.s', 'h', 'string', 'hi')]",
         "[true, true, true, true]"},
        {"[$m.cvar_get('t.i'), $m.cvar_get('t.u'), $m.cvar_get('t.b'), $m.cvar_get('t.s')]", "[-7, 7, true, \"hi\"]"},
        {"[$m.cvar_set('t.i', '12'), $m.cvar_get('t.i')]", "[true, 12]"},
        {"$m.cvar_set('never.registered.x', '1') && false", "false"},
        {"[$m.cvar_islocked('never.registered'), $m.cvar_get('never.registered')]", "[false, nil]"},
    });
    // An unknown type is answered with false and a log line instead of an exception, and no cvar
    // is left behind under that name.
    EXPECT_EQ(eval("$m.cvar_register('t.d', 'help', 'double', '1')"), "false");
    EXPECT_NE(logs().find("Can't register cvar 't.d' with unknown type 'double' (try 'string', 'int', 'uint', 'float', or 'bool')."),
              std::string::npos);
    EXPECT_EQ(eval("$m.cvar_get('t.d')"), "nil");
}

TEST_F(Misc, PlatformAnswers)
{
    // Asking for another platform's store doesn't raise: the Android call gives nil, the iOS one a
    // Hash with each requested key set to nil. The locale depends on the machine, so only its type
    // is checked.
    expect_table({
        {"$m.get_thermal_state", ":nominal"},
        {"[$m.device_size, $m.touch_enabled?]", "[[], false]"},
        {"$m.android_get_sharedPreferences(['a'])", "nil"},
        {"$m.ios_get_standardUserDefaults(['a', 'b'])", "{\"a\"=>nil, \"b\"=>nil}"},
        {"l = $m.get_locale; l.nil? || l.is_a?(String)", "true"},
    });
    // rfind(prefix, 0) == 0 is a starts-with test. A wrong argument count is an ArgumentError; a
    // wrong type is a TypeError, both for the list itself and for an element in it.
    EXPECT_EQ(eval("$m.device_size(1)").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("$m.ios_get_standardUserDefaults([1])").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("$m.ios_get_standardUserDefaults('a')").rfind("TypeError", 0), 0u);
}

TEST_F(Misc, LogAndSay)
{
    // A nil subsystem is logged as Game. The level of say is left open, since the text searched
    // for starts at the bar after it.
    eval("$m.log(nil, 2, 'from game'); $m.log('Sub', 3, 'warned'); $m.say('hello')");
    std::string text = logs();
    EXPECT_NE(text.find("2|Game|from game\n"), std::string::npos) << text;
    EXPECT_NE(text.find("3|Sub|warned\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|Speech|hello\n"), std::string::npos) << text;
}

TEST_F(Misc, Environment)
{
    // The variable must already exist: the third argument 1 is not true, so it is passed on as
    // overwrite 0, and only an existing value shows that nothing was replaced.
    SDL_setenv("LOOM_MISC_T", "old", 1);
    expect_table({
        {"$m.setenv('LOOM_MISC_T', '1', 1); $m.getenv('LOOM_MISC_T')", "\"old\""},
        {"$m.setenv('LOOM_MISC_T', '2', true); $m.getenv('LOOM_MISC_T')", "\"2\""},
        {"$m.getenv('LOOM_MISC_NEVER_SET')", "nil"},
    });
    // Each setenv is reported in the engine log, not on SDL's own output.
    std::string text = logs();
    EXPECT_NE(text.find("2|Engine|SDL_setenv(LOOM_MISC_T, 1, 0) = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2|Engine|SDL_setenv(LOOM_MISC_T, 2, 1) = 0\n"), std::string::npos) << text;
    EXPECT_EQ(eval("$m.getenv(5)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("$m.setenv('A', 5, true)").rfind("TypeError", 0), 0u);
    SDL_setenv("LOOM_MISC_T", "", 1);
}

TEST_F(Misc, UuidsAreVersion4AndDiffer)
{
    std::string a = eval("$m.create_uuid");
    std::string b = eval("$m.create_uuid");
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 38u);   // with the quotes of inspect
    std::string id = a.substr(1, 36);
    for (size_t i = 0; i < id.size(); i++) {
        // The dashes split the 32 hex digits into groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(isxdigit((unsigned char)id[i]) && !isupper((unsigned char)id[i])) << id;
        }
    }
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // two top bits must be 10, leaving 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;

    // With all bits set, only forced bits can differ from f: byte 6 becomes 4f and byte 8 becomes
    // bf.
    unsigned char ones[16];
    memset(ones, 0xFF, sizeof ones);
    char text[37];
    platform_format_uuid(ones, text);
    EXPECT_STREQ(text, "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST_F(Misc, MrbParseAndEval)
{
    std::string bad = eval("$r.parse('1 +')");
    EXPECT_EQ(bad.rfind("\"line 1:", 0), 0u) << bad;
    // The last three characters of the inspect text are a backslash, an n and the closing quote,
    // so the message ends in a newline.
    EXPECT_EQ(bad.substr(bad.size() - 3), "\\n\"") << bad;
    // With a file name every error line starts with it, as a compiler's would.
    bad = eval("$r.parse(\"def tick args\\n  x = {\\n  if\\nend\\n\", 'app/main.rb')");
    EXPECT_EQ(bad.rfind("\"app/main.rb:4:3: syntax error, unexpected keyword_end\\n", 0), 0u) << bad;
    EXPECT_EQ(eval("$r.parse('1 + 1', 'app/main.rb')"), "\"Syntax OK\"");
    EXPECT_EQ(eval("$r.parse('1 +', nil)").rfind("\"line 1:", 0), 0u);
    // parse returns its errors as text, while eval raises them. eval answers nil rather than the
    // value of the code, so the result is read through $from_eval.
    expect_table({
        {"$r.parse('1 + 1')", "\"Syntax OK\""},
        {"$r.eval('$from_eval = 6 * 7')", "nil"},
        {"$from_eval", "42"},
        {"$r.eval('raise ArgumentError, \"inner\"')", "ArgumentError: inner"},
        {"begin; $r.eval('1 +'); rescue SyntaxError; :syntax; end", ":syntax"},
    });
    EXPECT_EQ(eval("$r.parse(5)").rfind("TypeError", 0), 0u);
    EXPECT_EQ(eval("$r.eval(nil)").rfind("TypeError", 0), 0u);
}

TEST_F(Misc, CPtrCarriesHostPointers)
{
    static int thing;
    mrb_value obj = cptr_new(mrb, &thing);
    EXPECT_EQ(mrb_obj_ptr(obj)->c, cptr_class);
    EXPECT_EQ(cptr_get(mrb, obj), &thing);
    EXPECT_EQ(cptr_get(mrb, mrb_str_new_cstr(mrb, "x")), nullptr);
    EXPECT_EQ(cptr_get(mrb, mrb_nil_value()), nullptr);
    // An object made from Ruby carries no pointer. cptr_get gives the same nullptr for a value of
    // another type, so mrb_data_p is needed to show that this is a real data object.
    mrb_value fresh = mrb_load_string(mrb, "FFI::CPtr.new");
    ASSERT_EQ(mrb->exc, nullptr);
    EXPECT_EQ(cptr_get(mrb, fresh), nullptr);
    EXPECT_TRUE(mrb_data_p(fresh));
}

TEST_F(Misc, ControllerConfigIsKeptInTheBaseFolder)
{
    // The platform field is replaced when present and inserted after the name when absent, and the
    // trailing comma is dropped. Entries are saved one per line in call order.
    eval("$m.add_controller_config('not a mapping');"
         "$m.add_controller_config('03000000aaaa00000000000000000000,Pad,platform:Mac OS X,a:b0');"
         "$m.add_controller_config('03000000bbbb00000000000000000000,Other,a:b1,')");
    // The line that is no mapping is refused; saved lines carry this platform's name.
    EXPECT_EQ(read("user_controller_mappings.txt"), "03000000aaaa00000000000000000000,Pad,platform:Linux,a:b0\n"
                                                    "03000000bbbb00000000000000000000,Other,platform:Linux,a:b1\n");
    EXPECT_EQ(eval("$m.close_raw_joystick(12345)"), "nil");
    EXPECT_EQ(eval("$m.raw_joystick_axes(12345)"), "nil");
}
