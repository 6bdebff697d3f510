// Vector and matrix natives of MatrixFunctions.
#include <gtest/gtest.h>

#include "geometry/matrix.h"
#include "test_geometry_vm.h"

namespace {

// Runs Ruby snippets against the matrix natives and compares the printed result, so a case checks
// class, key order and Integer versus Float at once. Cases expecting `1.0` rather than `1` show
// that a native computed the value instead of handing the argument back.
class Matrix : public GeometryVmTest {
protected:
    void SetUp() override
    {
        // `rows` sorts the row keys and prints each row's class with its bare values, so a matrix
        // case doesn't depend on the order the rows were stored in. `Calc` includes the module to
        // reach the same functions as instance methods, next to the calls on `M` itself.
        open_vm(R"RB(
            class Calc; include MatrixFunctions; end
            M = Matrix
            def rows(m); m.keys.sort.map { |k| [m[k].class, m[k].values] }; end
        )RB");
    }
};

TEST_F(Matrix, ConstructorsKeepTheirArguments)
{
    // Constructors store arguments untouched, so Integers stay Integers and even nil or a Symbol
    // is accepted. What they do check is the argument count: a wrong one raises and is not padded
    // with zeros.
    const geometry_eval_case cases[] = {
        {"v = M.vec2(1, 2); [v.class, v]", "[Vec2, {:x=>1, :y=>2}]"},
        {"M.vec4(1, 2.5, nil, :a)", "{:x=>1, :y=>2.5, :z=>nil, :w=>:a}"},
        {"m = M.mat2(1, 2, 3, 4); [m.class, rows(m)]", "[Mat2, [[Vec2, [1, 2]], [Vec2, [3, 4]]]]"},
        {"rows(M.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9))", "[[Vec3, [1, 2, 3]], [Vec3, [4, 5, 6]], [Vec3, [7, 8, 9]]]"},
        {"rows(M.mat4(*(1..16).to_a)).last", "[Vec4, [13, 14, 15, 16]]"},
        {"Calc.new.vec3(1, 2, 3).class", "Vec3"},
        {"M.vec2(1)", "ArgumentError: ~vec2~ must be given 2 arguments."},
        {"M.vec3(1, 2)", "ArgumentError: ~vec3~ must be given 3 arguments."},
        {"M.vec4", "ArgumentError: ~vec4~ must be given 4 arguments."},
        {"M.mat2(1, 2, 3)", "ArgumentError: ~mat2~ must be given 4 arguments."},
        {"M.mat3(1)", "ArgumentError: ~mat3~ must be given 9 arguments."},
        {"M.mat4(*(1..15).to_a)", "ArgumentError: ~mat4~ must be given 16 arguments."},
    };
    // EXPECT and not ASSERT, so one wrong case doesn't hide the ones after it; the snippet itself
    // is the failure label.
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Matrix, ProductsAndSums)
{
    // A vector times a matrix takes the dot product with each row: (1, 2) with rows (1, 2) and (3,
    // 4) gives 1*1+2*2=5 and 1*3+2*4=11. Mat2 multiplies accumulator times argument: the first
    // cell is 1*5+2*7=19. Mixed kinds or sizes, and a matrix before a vector, give nil. A nil
    // argument makes `mul` return nil, while `add` skips it. One lone vector is copied as Floats
    // by `mul`, but a lone number comes back as it was.
    const geometry_eval_case cases[] = {
        {"v = M.vec2(1, 2); r = M.mul(v); [r.class, r, r.equal?(v)]", "[Vec2, {:x=>1.0, :y=>2.0}, false]"},
        {"M.mul(M.vec2(1, 2), M.mat2(1, 2, 3, 4))", "{:x=>5.0, :y=>11.0}"},
        {"M.mul(M.vec3(1, 2, 3), M.mat3(1, 0, 0, 0, 2, 0, 1, 1, 1))", "{:x=>1.0, :y=>4.0, :z=>6.0}"},
        {"M.mul(M.mat2(1, 2, 3, 4), M.vec2(1, 2))", "nil"},
        {"rows(M.mul(M.mat2(1, 2, 3, 4), M.mat2(5, 6, 7, 8)))", "[[Vec2, [19.0, 22.0]], [Vec2, [43.0, 50.0]]]"},
        // Mat3 and Mat4 multiply argument times accumulator.
        {"rows(M.mul(M.mat3(1, 2, 0, 0, 1, 0, 0, 0, 1), M.mat3(1, 0, 0, 3, 1, 0, 0, 0, 1)))",
         "[[Vec3, [1.0, 2.0, 0.0]], [Vec3, [3.0, 7.0, 0.0]], [Vec3, [0.0, 0.0, 1.0]]]"},
        {"a = M.mat4(1,2,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1); b = M.mat4(1,0,0,0, 3,1,0,0, 0,0,1,0, 0,0,0,1); "
         "rows(M.mul(a, b))[0..1]", "[[Vec4, [1.0, 2.0, 0.0, 0.0]], [Vec4, [3.0, 7.0, 0.0, 0.0]]]"},
        {"M.mul(M.vec2(2, 3), M.vec2(4, 5))", "{:x=>8.0, :y=>15.0}"},
        {"M.mul(2, 3)", "6.0"},
        {"M.mul(2)", "2"},
        {"M.mul", "nil"},
        {"M.mul(M.vec2(1, 2), 2)", "nil"},
        {"M.mul(2, M.vec2(1, 2))", "nil"},
        {"M.mul(M.vec2(1, 2), nil)", "nil"},
        {"M.mul(M.vec2(1, 2), M.mat3(1, 0, 0, 0, 1, 0, 0, 0, 1))", "nil"},
        // The caller's objects are never changed.
        {"v = M.vec2(1, 2); M.mul(v, M.mat2(0, 1, 1, 0)); v", "{:x=>1, :y=>2}"},
        // Operators of the classes go through the natives.
        {"M.vec2(1, 2) * M.mat2(1, 2, 3, 4)", "{:x=>5.0, :y=>11.0}"},
        {"M.vec2(1, 2) + M.vec2(3, 4)", "{:x=>4.0, :y=>6.0}"},
        {"r = M.add(M.vec2(1, 2), nil, M.vec2(3, 4)); [r.class, r]", "[Vec2, {:x=>4.0, :y=>6.0}]"},
        {"M.add(1, 2)", "3.0"},
        {"v = M.vec2(1, 2); M.add(nil, v).equal?(v)", "true"},
        {"M.add(nil, nil)", "nil"},
        {"M.add(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
        {"rows(M.add(M.mat2(1, 2, 3, 4), M.mat2(1, 1, 1, 1)))", "[[Vec2, [2.0, 3.0]], [Vec2, [4.0, 5.0]]]"},
        // A missing component reads as 0.
        {"M.mul(Vec2.new.merge!(x: 3), M.mat2(1, 1, 1, 1))", "{:x=>3.0, :y=>3.0}"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Matrix, VectorFunctions)
{
    // `cross` folds from left to right: x cross y is z, then z cross y is -x, hence (-1, 0, 0).
    // `dot` reads two arguments and ignores a third: 1*3+2*4=11. The 0.6 and 0.8 cases use a
    // tolerance because those values have no exact binary form. A zero vector normalizes to zeros
    // rather than NaN, and `normalize!` returns the very object it changed but refuses a plain
    // Hash.
    const geometry_eval_case cases[] = {
        {"M.dot(M.vec3(1, 2, 3), M.vec3(4, 5, 6))", "32.0"},
        {"v = M.vec2(1, 2); M.dot(nil, v).equal?(v)", "true"},
        {"M.dot(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
        {"M.dot(M.vec2(1, 2), M.vec2(3, 4), :ignored)", "11.0"},
        {"M.dot", "nil"},
        {"r = M.cross(M.vec3(1, 0, 0), M.vec3(0, 1, 0)); [r.class, r]", "[Vec3, {:x=>0.0, :y=>0.0, :z=>1.0}]"},
        {"M.cross(M.vec3(1, 0, 0), M.vec3(0, 1, 0), M.vec3(0, 1, 0))", "{:x=>-1.0, :y=>0.0, :z=>0.0}"},
        {"M.cross(M.vec2(1, 0), M.vec3(0, 1, 0))", "nil"},
        {"M.cross(5)", "5"},
        {"M.distance(M.vec2(0, 0), M.vec2(3, 4))", "5.0"},
        {"M.distance(M.vec2(0, 0), M.vec3(0, 0, 0))", "nil"},
        {"n = M.normalize(M.vec2(3, 4)); [n.class, (n[:x] - 0.6).abs < 1e-6, (n[:y] - 0.8).abs < 1e-6]",
         "[Vec2, true, true]"},
        {"M.normalize(M.vec2(0, 0))", "{:x=>0.0, :y=>0.0}"},
        {"M.normalize(5)", "nil"},
        {"v = M.vec4(0, 0, 0, 2); r = M.normalize!(v); [r.equal?(v), v]", "[true, {:x=>0.0, :y=>0.0, :z=>0.0, :w=>1.0}]"},
        {"M.normalize!({ x: 3, y: 4 })", "nil"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(Matrix, DeterminantInverseTranspose)
{
    // The Mat2 determinant is 1*4-2*3=-2, and the inverse divides the swapped and negated cells by
    // it: 4/-2=-2, -2/-2=1, -3/-2=1.5, 1/-2=-0.5. With rows (1, 2) and (2, 4) it is 1*4-2*2=0, so
    // the inverse is nil. `transpose` works on a 3 by 3 block, so a Mat4 yields three Vec3 rows.
    const geometry_eval_case cases[] = {
        {"M.determinant(M.mat2(1, 2, 3, 4))", "-2.0"},
        {"M.determinant(M.mat3(2, 0, 1, 1, 3, 2, 1, 1, 2))", "6.0"},
        {"M.determinant(M.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9))", "0.0"},
        {"M.determinant(M.mat4(0,0,1,0, 0,0,0,1, 1,0,0,0, 0,1,0,0))", "1.0"},
        {"M.determinant(M.mat4(2,0,0,0, 0,3,0,0, 0,0,4,0, 0,0,0,5))", "120.0"},
        {"M.determinant(M.mat4(1,2,3,4, 5,6,7,8, 2,6,4,8, 3,1,1,2))", "72.0"},
        {"M.determinant(M.vec2(1, 2))", "0.0"},
        {"rows(M.inverse(M.mat2(1, 2, 3, 4)))", "[[Vec2, [-2.0, 1.0]], [Vec2, [1.5, -0.5]]]"},
        {"M.inverse(M.mat2(1, 2, 2, 4))", "nil"},
        {"M.inverse(M.vec2(1, 2))", "nil"},
        {"M.inverse(M.mat3(1, 0, 0, 0, 1, 0, 0, 0, 1))", "ArgumentError: ~inverse~ for ~mat3~ not implemented yet."},
        {"M.inverse(M.mat4(*(1..16).to_a))", "ArgumentError: ~inverse~ for ~mat4~ not implemented yet."},
        {"rows(M.transpose(M.mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)))",
         "[[Vec3, [1.0, 4.0, 7.0]], [Vec3, [2.0, 5.0, 8.0]], [Vec3, [3.0, 6.0, 9.0]]]"},
        {"rows(M.transpose(M.mat4(*(1..16).to_a)))",
         "[[Vec3, [1.0, 5.0, 9.0]], [Vec3, [2.0, 6.0, 10.0]], [Vec3, [3.0, 7.0, 11.0]]]"},
        // Values without three Hash rows have nothing to transpose.
        {"M.transpose(M.mat2(1, 2, 3, 4))", "nil"},
        {"M.transpose(M.vec3(1, 2, 3))", "nil"},
        {"M.transpose(7)", "nil"},
        {"M.transpose({ 0 => 1, 1 => 2, 2 => 3 })", "nil"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// Calls the C function directly on a filled struct, with no VM, so a failure here points at the
// arithmetic and not at the conversion from Ruby objects.
TEST(MatrixValues, DeterminantMatchesPermutationSigns)
{
    // Each permutation matrix has the determinant of its permutation's sign.
    const int perms[6][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {1, 2, 0, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {0, 2, 3, 1}};
    // The sign is +1 for an even number of swaps and -1 for an odd one. {1, 0, 2, 3} is one swap,
    // so -1; {1, 2, 0, 3} is a cycle of three, which takes two swaps, so +1; {3, 2, 1, 0} swaps
    // two pairs, so +1.
    const float signs[6] = {1, -1, 1, 1, 1, 1};
    for (int p = 0; p < 6; p++) {
        // Size 4 with all cells zeroed; the loop below then sets a single 1 in each row.
        matrix_values mv = {4, {}};
        for (int i = 0; i < 4; i++) mv.m[i][perms[p][i]] = 1.0f;
        // Exact comparison of floats is fine here, since products and sums of 0, 1 and -1 have no
        // rounding.
        EXPECT_EQ(matrix_determinant_of(&mv), signs[p]) << p;
    }
}

}  // namespace
