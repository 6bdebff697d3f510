# Small vectors and matrices as Hashes. The functions of MatrixFunctions are natives installed at
# boot; Matrix answers them as singleton methods.
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

class Vec2 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Mat2 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Vec3 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Mat3 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Vec4 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Mat4 < Hash
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end
