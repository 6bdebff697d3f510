# Arithmetic on a Hash is a mistake (usually a primitive where a number was meant): say so plainly.
class Hash
  [:+, :-, :*, :/].each do |op|
    define_method(op) do |*args|
      raise NoMethodError.new("Undefined method `#{op}' for #{self}:Hash", op)
    end
  end
end
