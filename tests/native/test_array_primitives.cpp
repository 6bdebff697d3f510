// Array primitives and attribute modules on the real runtime: what a marked Array answers, the
// errors that explain a misuse, and the attribute modules of a game's own classes.
#include "runtime_fixture.h"

namespace {

// Each snippet runs inside a booted game, because marking, outputs and the deprecation notices
// belong to the runtime and not to a bare interpreter.
class ArrayPrimitives : public RuntimeFixture {
protected:
    // The base fixture comes first, then a game with an empty tick runs for one step, so the cases
    // start from a running game that draws nothing of its own.
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args; end\n");
        steps(1);
    }

    // Runs each case and compares the inspect text of its value.
    void expect_table(const std::vector<std::pair<std::string, std::string>> &cases)
    {
        // The snippet is added to the failure, since the expected texts alone don't tell which row
        // went wrong.
        for (const auto &c : cases) EXPECT_EQ(eval(c.first), c.second) << c.first;
    }

    // Searches what eval returned for a fragment, so a test can pin the helpful part of a long
    // message and leave the rest free. A miss is recorded without ending the test.
    bool raises_containing(const std::string &code, const std::string &text)
    {
        std::string got = eval(code);
        bool ok = got.find(text) != std::string::npos;
        if (!ok) ADD_FAILURE() << code << "\n  gave: " << got << "\n  wanted: " << text;
        return ok;
    }
};

TEST_F(ArrayPrimitives, MarkedArraysReadTheirElementsByKind)
{
    // Meaning goes by position. A solid reads x, y, w, h and then the colour, so four elements
    // give a nil r. A line reads its third and fourth elements as x2 and y2 and has no w or h. For
    // the sprite, right is 1 + 3 = 4 and top is 2 + 4 = 6. shift_rect(10, 20) adds to the first
    // two elements and keeps the rest.
    expect_table({
        {"a = [10, 20, 100, 50].solid; [a.x, a.y, a.w, a.h, a.r, a.primitive_marker]", "[10, 20, 100, 50, nil, :solid]"},
        // A fifth element that is a String makes the Array look like a sprite: no colour.
        {"a = [10, 20, 100, 50, 's.png'].solid; [a.r, a.g, a.b, a.a]", "[0, 0, 0, 255]"},
        {"a = [1, 2, 3, 4, 5, 6, 7, 8, 2, 0.5, 1].border; [a.r, a.a, a.blendmode_enum, a.anchor_x, a.primitive_marker]",
         "[5, 8, 2, 0.5, :border]"},
        // Labels of 4, 5 or 8+ elements carry size and alignment; of 3, 6 or 7 they do not.
        {"l = [1, 2, 'hi', 5].label; [l.text, l.size_enum, l.alignment_enum, l.r]", "[\"hi\", 5, nil, nil]"},
        {"l = [1, 2, 'hi', 255, 0, 0, 255].label; [l.size_enum, l.alignment_enum, l.r, l.g, l.a]", "[0, 0, 255, 0, 255]"},
        {"l = [1, 2, 'hi', 3, 1, 9, 8, 7, 6].label; [l.size_enum, l.alignment_enum, l.r, l.a]", "[3, 1, 9, 6]"},
        {"l = [1, 2, 3, 4, 255, 0, 0].line; [l.x2, l.y2, l.r, l.w, l.h, l.primitive_marker]", "[3, 4, 255, nil, nil, :line]"},
        {"s = [1, 2, 3, 4, 'p.png', 45, 128].sprite; [s.path, s.angle, s.a, s.r, s.angle_x, s.right, s.top]",
         "[\"p.png\", 45, 128, nil, 0, 4, 6]"},
        {"[1, 2, 3, 4].rect.to_hash", "{:x=>1, :y=>2, :w=>3, :h=>4, :primitive_marker=>:rect}"},
        {"[1, 2].point.to_hash", "{:x=>1, :y=>2, :z=>0, :w=>0, :h=>0, :primitive_marker=>:point}"},
        {"[1, 2, 3, 4, 5, 6, 7, 8].solid.merge(a: 9)", "{:x=>1, :y=>2, :w=>3, :h=>4, :primitive_marker=>:solid, :a=>9}"},
        {"[1, 2, 3, 4, 'x'].solid.shift_rect(10, 20)", "[11, 22, 3, 4, \"x\"]"},
    });
}

TEST_F(ArrayPrimitives, ConversionMethodsMarkTheArrayOnFirstUse)
{
    logs();
    // The accessor called first decides the kind. Reading w makes 1, 2, 3, 4 a rect, so right is 1
    // + 3 = 4, while reading x2 makes the same numbers a line. Assigning through an accessor marks
    // the Array as well and writes into its own slot.
    expect_table({
        // x marks a point, w a rect, x2 a line, text a label, path a sprite.
        {"a = [1, 2, 3, 4]; [a.x, a.primitive_marker]", "[1, :pending]"},
        {"a = [1, 2, 3, 4]; [a.w, a.h, a.right]", "[3, 4, 4]"},
        {"a = [1, 2, 3, 4]; [a.x2, a.primitive_marker]", "[3, :line]"},
        {"a = [1, 2, 'hi']; [a.text, a.primitive_marker]", "[\"hi\", :label]"},
        {"a = [1, 2, 3, 4, 'p']; [a.path, a.primitive_marker]", "[\"p\", :sprite]"},
        {"a = [1, 2, 3, 4]; a.w = 30; a", "[1, 2, 30, 4]"},
        {"[0, 0, 10, 10].intersect_rect?([5, 5, 10, 10])", "true"},
        // A Hash inside is replaced by its values when the Array is first marked.
        {"[1, { y: 2, w: 3 }, 4].solid", "[1, 2, 3, 4]"},
        {"[1, [2, [3]], 4].solid", "[1, 2, 3, 4]"},
    });
    // The table above has already marked an Array with a Hash inside, so this is a second occasion
    // for the same notice.
    eval("[{ x: 1 }, 2].solid");
    std::string log = logs();
    size_t first = log.find("Array primitive that contains hashes");
    // Must be fatal: npos + 1 wraps round to 0, and the search below would then start over from
    // the beginning of the log.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Array primitive that contains hashes", first + 1), std::string::npos) << "logged only once";
}

TEST_F(ArrayPrimitives, MisusesRaiseMessagesThatSayWhatToDo)
{
    // Marking has to change the Array, so a frozen one that is not yet marked can't be read by
    // these accessors. The message names the marking method it would have needed.
    raises_containing("[1, 2, 3].freeze.x",
                      "The primitive function ~x~ was invoked on array [1, 2, 3], which\nrequired the invocation of "
                      "~mark_as_point!~");
    raises_containing("[1, 2, 3, 4].freeze.w", "required the invocation of ~mark_as_rect!~");
    raises_containing("[1, 2, 3, 4].to_hash", "The invocation of :to_hash is ambiguous on [1, 2, 3, 4]");
    raises_containing("[1, 2, 3, 4].to_hash", "self.border.to_hash\nself.rect.to_hash\nself.point.to_hash\n");
    // A check for absence, which the helper can't express. Several kinds have an a, so the call is
    // ambiguous too, but rect isn't among the kinds suggested for it.
    EXPECT_EQ(eval("[1, 2, 3, 4].a").find("self.rect"), std::string::npos) << "rect and point only for to_hash";
    // A label of seven elements has its colour right after the text and no slot for a size, so
    // there is nowhere to store the 3.
    raises_containing("[1, 2, 'hi', 255, 0, 0, 255].label.size_enum = 3",
                      "It doesn't look like this label is structured in such a way that allows for text_size.");
    raises_containing("[1, 2, 3].x3", "* ERROR: ~Array#x3~ is not supported, use a ~Hash~.");
    raises_containing("a = [1, 2, 3]; a.mark_as_triangle!; a.x", "~Array#x~ is not supported");
    raises_containing("[1, 2, 3, 4].w_half", "rect.w_half has been deprecated. Use rect.w.half instead.");
    raises_containing("[1, 2, 3].solid!", "* INFO: ~Array#solid!~ isn't supported.");
    raises_containing("[[1, 2], [3, 4]].any_intersects_rect?([0, 0, 1, 1])", "~Array#any_intersects_rect?~ (with an \"s\") has been removed.");
    // The ensure sets the global back even though solid raises; left on, it would make the later
    // snippets of this game fail.
    raises_containing("$disable_array_primitives = true; begin; [1, 2, 3, 4].solid; ensure; $disable_array_primitives = false; end",
                      "* ERROR: Usage of array primitives has been disallowed.");
}

TEST_F(ArrayPrimitives, CollectionsOfArraysConvertInPlace)
{
    // Nested Arrays are flattened into the outer one: two entries, the second of them holding two,
    // become three. The Hash is kept as it is instead of being turned into an Array.
    expect_table({
        {"a = [[1, 2, 3, 4], [5, 6, 7, 8]]; a.solids; a.map(&:primitive_marker)", "[:solid, :solid]"},
        {"a = [[0, 0, 'a'], [[0, 1, 'b'], { x: 0, y: 2, text: 'c' }]]; a.labels; [a.length, a[1].text, a[2].class]",
         "[3, \"b\", Hash]"},
        // Already marked elements keep their marker only when it is the expected one.
        {"a = [[1, 2, 3, 4].solid, [1, 2, 3, 4].solid]; a.solids; a.length", "2"},
    });
    // These elements already carry :line, which is not the kind that solids expects, so the
    // conversion fails instead of marking them anew.
    raises_containing("[[1, 2, 3, 4].line, [1, 2, 3, 4].line].solids",
                      "* ERROR:\nArray#solids\nFailed to convert");
    // Converting in place means marking each element, which a frozen one doesn't allow.
    raises_containing("[[1, 2, 3, 4].freeze].sprites", "Array#sprites\nFailed to convert");
}

TEST_F(ArrayPrimitives, OutputsCollectionsMarkArraysAsTheirKind)
{
    // The kind comes from the collection that receives the Array, so no marker is needed in the
    // snippet. An Array of Arrays pushed at once arrives as separate elements. primitives accepts
    // any kind and therefore needs the explicit border.
    expect_table({
        {"$args.outputs.solids << [10, 20, 100, 50]; s = $args.outputs.solids.last; [s.primitive_marker, s.x, s.w]",
         "[:solid, 10, 100]"},
        {"$args.outputs.labels << [10, 20, 'hi', 5]; $args.outputs.labels.last.size_enum", "5"},
        {"$args.outputs.lines << [[0, 0, 5, 5], [1, 1, 6, 6]]; $args.outputs.lines.map(&:primitive_marker)",
         "[:line, :line]"},
        {"$args.outputs.borders << [0, 0, 5, 5]; $args.outputs.borders.last.primitive_marker", ":border"},
        {"$args.outputs.sprites << [0, 0, 5, 5, 'a.png']; $args.outputs.sprites.last.path", "\"a.png\""},
        {"$args.outputs.primitives << [0, 0, 5, 5].border; $args.outputs.primitives.last.primitive_marker", ":border"},
    });
    // The generic collections do not guess a kind.
    raises_containing("$args.outputs.primitives << [10, 20, 100, 50]",
                      "Cannot add [10, 20, 100, 50] to outputs.(primitives|debug|reserved).\n\n"
                      "Auto-guessing the primitive has been deprecated.");
    // The old form is answered with its replacement, built from the Array itself: the symbol is
    // taken out of the elements and becomes the method call.
    raises_containing("$args.outputs.primitives << [:solid, 10, 20, 100, 50]",
                      "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:"
                      "\n\n[10, 20, 100, 50].solid\n");
}

TEST_F(ArrayPrimitives, AttributeModulesGiveClassesPrimitiveAttributes)
{
    // The classes are defined once and used by all rows below. Zone has its own w and h methods
    // and sets no variables for them, and Late gets its attributes only when an instance asks for
    // them.
    eval(R"RUBY(
class Ship; attr_sprite; end
class Caption; attr_label; end
class Beam; attr_line; end
class Zone; attr_rect; def w; 7; end; def h; 8; end; end
class Late; end
)RUBY");
    // For the ship, right is 10 + 30 = 40 and top is 20 + 40 = 60; x1 and y1 write the same values
    // that x and y read. For the zone, right is 1 + 7 = 8 and top is 2 + 8 = 10. A second
    // attr_sprite on the same object has to be harmless.
    expect_table({
        {"s = Ship.new; s.x = 10; s.y = 20; s.w = 30; s.h = 40; [s.primitive_marker, s.right, s.top, s.sprite.equal?(s)]",
         "[:sprite, 40, 60, true]"},
        {"s = Ship.new; s.x1 = 3; s.y1 = 4; [s.x, s.y, s.left, s.bottom]", "[3, 4, 3, 4]"},
        {"Ship.new.serialize.length", "47"},
        {"s = Ship.new; s.path = 'a'; s.to_s == s.serialize.to_s", "true"},
        {"c = Caption.new; c.text = 'hi'; c.size_px = 20; [c.primitive_marker, c.text, c.size_px]", "[nil, \"hi\", 20]"},
        {"b = Beam.new; b.x1 = 1; b.y1 = 2; b.x2 = 3; [b.primitive_marker, b.x, b.y, b.line.equal?(b)]", "[:line, 1, 2, true]"},
        // Unset rect variables fall back to the methods of the same names.
        {"z = Zone.new; z.instance_variable_set(:@x, 1); z.instance_variable_set(:@y, 2); [z.right, z.top]", "[8, 10]"},
        {"o = Late.new; o.attr_sprite; o.attr_sprite; [Late.include?(AttrSprite), o.primitive_marker]", "[true, :sprite]"},
    });
}

TEST_F(ArrayPrimitives, HashKindNamesMarkTheHashWithAOneTimeNotice)
{
    logs();
    // A key of that name wins: { label: 5 }.label is a plain lookup and marks nothing. Without the
    // key, sprite marks the Hash and returns it, so the next call can be chained.
    expect_table({
        {"h = { x: 1 }; h.sprite; h.primitive_marker", ":sprite"},
        {"{ x: 2 }.sprite.primitive_marker", ":sprite"},
        {"{ label: 5 }.label", "5"},
    });
    std::string log = logs();
    size_t first = log.find("~Hash#sprite~ is deprecated");
    // Two different Hashes were marked above, so a notice kept per Hash would appear twice. As
    // before, this has to be fatal for the second search to start in the right place.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("~Hash#sprite~ is deprecated", first + 1), std::string::npos) << log;
}

}  // namespace
