# Class and Module conveniences, and ValueType: values that are their own copy.
class Class
  def serialize
    name.to_s
  end

  def defaults_alias_method_once
    { new_method_name: :original_method, target_method_name: :method }
  end

  # Keeps the first alias: reloading a file that aliases a method it then replaces must not
  # alias the replacement over the original.
  def alias_method_once opts = {}
    opts = defaults_alias_method_once.merge(opts)
    new_name = opts[:new_method_name]
    return nil if method_defined?(new_name)
    alias_method new_name, opts[:target_method_name]
  end
end

module ValueType
  def copy
    self
  end
end

# The numeric classes are opened again by their own extensions; they are values all the same.
[Numeric, Float, Integer].each { |c| c.include ValueType }
Fixnum.include ValueType if Object.const_defined?(:Fixnum)

class Module
  def attr *vars
    @__attributes__ ||= []
    vars.each do |v|
      name = v.to_sym
      @__attributes__ << name unless @__attributes__.include?(name)
      attr_accessor name
    end
    nil
  end

  def attributes
    @__attributes__ || []
  end
end
