# Instance variables as a Hash, for inspecting and saving engine objects.
module Loom
  module Serialize
    def serialize
      h = {}
      instance_variables.each do |iv|
        value = instance_variable_get(iv)
        next unless value
        key = iv.to_s.delete("@").delete("=").to_sym
        h[key] = if value.is_a?(ValueType) then value
                 elsif value.is_a?(Enumerable) then value.to_a
                 elsif value.respond_to?(:serialize) then value.serialize
                 else value
                 end
      end
      h
    end

    def inspect
      serialize.to_s
    end
  end

  # For objects with a serialize of their own: inspect and to_s both show it.
  module SerializedText
    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end
  end
end
