# Small vectors and matrices as Hashes. The functions of MatrixFunctions are natives installed at
# boot; Matrix answers them as singleton methods.
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

class Vec2 < Hash; end
class Mat2 < Hash; end
class Vec3 < Hash; end
class Mat3 < Hash; end
class Vec4 < Hash; end
class Mat4 < Hash; end

# Each vector and matrix class answers + and * itself, through the natives.
[Vec2, Mat2, Vec3, Mat3, Vec4, Mat4].each do |klass|
  klass.class_eval do
    def + other
      Matrix.add self, other
    end

    def * other
      Matrix.mul self, other
    end
  end
end
